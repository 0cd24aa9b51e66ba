// Pages of the staff services: web sign-in, the one-time sign-in link and
// the workspace page of each role.

#include "auth.h"
#include "html.h"
#include "pages.h"

namespace demo::pages {
namespace {

using html::Link;

// Flattens the businesses into one row per staff member, so a business without staff adds no row.
// The business number leads each row because sign-in asks for it next to the username.
std::string demoStaffTable() {
  std::vector<std::vector<std::string>> rows;
  for (const auto& business : businesses()) {
    for (const auto& user : business.staff) {
      rows.push_back({business.id, user.username, std::to_string(user.id), user.role});
    }
  }
  return "<p>Deneme personeli (şifre demo1234):</p>" +
         html::table({"İşletme no", "Kullanıcı adı", "Kullanıcı no", "Rol"}, rows);
}

// Builds the sign-in page body for both the first visit and a refused attempt: an empty failure
// leaves out the error box. The input names customer_id, username and password are the keys that
// staffSignIn reads back, so they have to change together. The username is the one field not
// marked required, so the form can be sent with it blank.
std::string staffForm(std::string_view failure) {
  std::string content;
  if (!failure.empty()) content += html::error(failure);
  content +=
      "<form method=\"post\" action=\"/giris\">"
      "<label>İşletme numarası<br><input name=\"customer_id\" inputmode=\"numeric\" "
      "required></label>"
      "<label>Kullanıcı adı<br><input name=\"username\" autocomplete=\"username\"></label>"
      "<label>Şifre<br><input name=\"password\" type=\"password\" "
      "autocomplete=\"current-password\" required></label>"
      "<button type=\"submit\">Giriş yap</button></form>";
  return content + demoStaffTable();
}

// Shared last step of the password and link sign-ins: opens a session for the account, then sends
// its cookie along with the redirect. It checks no credentials itself, so callers must have
// settled the account first, and service, sid and workspace must belong together.
Response signedInAt(const Account& account, State& state, const std::string& service,
                    const std::string& sid, const std::string& workspace) {
  const auto& session = state.openSession(account.key, service, sid);
  auto response = redirectResponse(workspace);
  response.headers.emplace_back("Set-Cookie", webSessionCookie(session));
  return response;
}

// The workspace page of a staff member; anyone else goes to the sign-in page.
Response staffPage(Context& context, const Request& request, std::string_view title,
                   const std::string& content) {
  const auto identity = webIdentity(context.state, request);
  // A web session may also belong to a customer, so having an identity is not enough. This test
  // also guards the uses of account.staff further down.
  if (!identity || !identity->account.staff) return redirectResponse("/giris");
  const auto& account = identity->account;
  // Checked on each page view and not just at sign-in, so an account disabled in mid-session gets
  // the 403 at its next page. The session stays open, hence the sign-out link.
  if (!context.state.enabled(account.key)) {
    return htmlResponse(
        403, html::page("Erişim kapalı", account.displayName(),
                        html::error("Bu hesabın erişimi kapatıldı."), {{"/cikis", "Çıkış yap"}}));
  }
  std::string body = html::note("Rol: " + account.staff->role + " · İşletme " +
                                account.business->id + " · Kullanıcı " + account.staff->username);
  if (const auto sid = request.queryValue("sid")) body += html::note("Oturum kodu (sid): " + *sid);
  body += content + "<p><button onclick=\"window.print()\">Yazdır</button></p>";
  // Built from the sid and service stored in the session, so the link leads home even when the
  // page's own address has no sid.
  const auto home = account.workspacePath(identity->session->sid, identity->session->service);
  return htmlResponse(200, html::page(title, account.displayName(), body,
                                      {{home, "Çalışma alanım"}, {"/cikis", "Çıkış yap"}}));
}

}  // namespace

Response staffSignInForm(Context& context, const Request& request) {
  return htmlResponse(200,
                      html::page("Personel girişi", signedInLine(context, request), staffForm("")));
}

// Turns the posted form into a session. A missing customer_id or password becomes an empty string,
// while a missing username stays an empty optional, so checkStaff can tell absent from blank.
Response staffSignIn(Context& context, const Request& request) {
  const auto check = checkStaff(context.state, request.formValue("customer_id").value_or(""),
                                request.formValue("username"), std::nullopt,
                                request.formValue("password").value_or(""));
  // A refusal shows the form again with the reason and status 200, so a client has to recognise
  // success by the redirect and the cookie, not by an error status.
  if (!check.account) {
    return htmlResponse(200, html::page("Personel girişi", signedInLine(context, request),
                                        staffForm(check.detail)));
  }
  const auto start = startStaff(*check.account);
  return signedInAt(*check.account, context.state, start.service, start.sid, start.workspace);
}

// Closes the session if the request has one, and expires the cookie either way, so a stale cookie
// is cleared too and signing out twice gives the same answer.
Response staffSignOut(Context& context, const Request& request) {
  if (const auto identity = webIdentity(context.state, request)) {
    context.state.closeSession(identity->session->id);
  }
  auto response = redirectResponse("/giris");
  response.headers.emplace_back("Set-Cookie", expiredCookie(kSessionCookie));
  return response;
}

Response signInCode(Context& context, const Request& request) {
  const auto code = context.state.takeCode(request.params.at(0));
  const auto account = code ? findAccount(code->account) : std::nullopt;
  if (!account) {
    return htmlResponse(404, html::page("Bağlantı geçersiz", signedInLine(context, request),
                                        html::error("Bu giriş bağlantısı geçersiz veya "
                                                    "kullanılmış."),
                                        {{"/giris", "Personel girişi"}}));
  }
  return signedInAt(*account, context.state, code->service, code->sid, code->workspace);
}

// The captured business number appears just in the title; the rows are fixed sample data.
Response deliveryOrders(Context& context, const Request& request) {
  return staffPage(context, request, "Paket siparişleri · İşletme " + request.params.at(0),
                   html::table({"Sipariş", "Adres", "Durum"},
                               {{"P-2201", "Moda Cad. 14, Kadıköy", "Yolda"},
                                {"P-2202", "Bahariye Cad. 3, Kadıköy", "Hazırlanıyor"}}));
}

// As with deliveryOrders, the captured segment goes into the title and the row is fixed. P-2201 is
// the same order in both lists.
Response courierDeliveries(Context& context, const Request& request) {
  return staffPage(context, request, "Teslimatlarım · Kurye " + request.params.at(0),
                   html::table({"Sipariş", "Adres"}, {{"P-2201", "Moda Cad. 14, Kadıköy"}}));
}

Response managerPanel(Context& context, const Request& request) {
  return staffPage(context, request, "Yönetim paneli",
                   html::table({"Bugün", "Tutar"}, {{"Ciro", "12.480 TL"}, {"Adisyon", "57"}}));
}

Response waiterTables(Context& context, const Request& request) {
  return staffPage(context, request, "Masalar",
                   html::table({"Masa", "Durum"}, {{"3", "Dolu"}, {"5", "Hesap istendi"}}));
}

Response kitchenScreen(Context& context, const Request& request) {
  return staffPage(context, request, "Mutfak ekranı",
                   html::table({"Masa", "Yemek"}, {{"3", "Izgara köfte"}, {"5", "Mercimek"}}));
}

}  // namespace demo::pages
