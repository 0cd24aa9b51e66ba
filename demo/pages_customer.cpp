// Pages of the customer services: sign-in, the account workspace and the
// pages around it.

#include <algorithm>

#include "auth.h"
#include "html.h"
#include "pages.h"

namespace demo::pages {
namespace {

using html::Link;

// The service a customer page is about: its query, else the session's.
std::string pageService(const Request& request, const std::optional<WebIdentity>& identity) {
  if (auto service = request.queryValue("service"); service && !service->empty()) return *service;
  if (identity && identity->account.customer) return identity->session->service;
  return "";
}

std::string signInPath(const std::string& service) {
  return service.empty() ? "/musteri-giris" : "/musteri-giris?service=" + percentEncode(service);
}

std::vector<Link> customerLinks(const std::string& service) {
  const std::string q = "?service=" + percentEncode(service);
  return {{"/musteri-hesabim" + q, "Hesabım"},
          {"/musteri-hesabim/siparisler" + q, "Siparişlerim"},
          {"/musteri-destek" + q, "Destek"},
          {"/abonelik/paket", "Abonelik paketleri"},
          {"/musteri-kayit", "Yeni hesap"},
          {"/", "Ana sayfa"},
          {"https://yardim.example.com/brevalo", "Yardım merkezi"},
          {"tel:+908500000000", "Bizi arayın"},
          {"mailto:destek@example.com", "E-posta"},
          {"/musteri-cikis", "Çıkış yap"}};
}

// The signed-in customer, or the answer for someone who is not one.
struct CustomerGate {
  std::optional<Account> account;
  std::string service;
  Response refusal;
};

CustomerGate requireCustomer(Context& context, const Request& request) {
  const auto identity = webIdentity(context.state, request);
  CustomerGate gate{std::nullopt, pageService(request, identity), {}};
  if (identity && identity->account.customer) {
    if (!context.state.enabled(identity->account.key)) {
      gate.refusal = htmlResponse(
          403, html::page("Erişim kapalı", identity->account.displayName(),
                          html::error("Bu hesabın erişimi kapatıldı."), {{"/", "Ana sayfa"}}));
      return gate;
    }
    gate.account = identity->account;
  } else {
    gate.account = tokenCustomer(context.state, request);
  }
  if (!gate.account) gate.refusal = redirectResponse(signInPath(gate.service));
  return gate;
}

Response customerPage(Context& context, const Request& request, std::string_view title,
                      const std::string& content) {
  auto gate = requireCustomer(context, request);
  if (!gate.account) return gate.refusal;
  const auto body = html::note("Hizmet: " + (gate.service.empty() ? "-" : gate.service)) + content +
                    "<p><button onclick=\"window.print()\">Yazdır</button></p>";
  return htmlResponse(
      200, html::page(title, signedInLine(context, request), body, customerLinks(gate.service)));
}

std::string signInForm(const Request& request, std::string_view failure) {
  const std::string action = request.path + (request.query.empty() ? "" : "?" + request.query);
  std::string content;
  if (!failure.empty()) content += html::error(failure);
  content += "<form method=\"post\" action=\"" + html::escape(action) +
             "\">"
             "<label>E-posta<br><input name=\"email\" type=\"email\" autocomplete=\"username\" "
             "required></label>"
             "<label>Şifre<br><input name=\"password\" type=\"password\" "
             "autocomplete=\"current-password\" required></label>"
             "<button type=\"submit\">Giriş yap</button></form>";
  content += html::note(
      "Deneme hesapları: musteri@ornek.com (esya, evcil, ceppos) ve "
      "evcil@ornek.com (evcil); şifre demo1234.");
  return content;
}

}  // namespace

std::string signedInLine(Context& context, const Request& request) {
  if (const auto identity = webIdentity(context.state, request)) {
    return identity->account.displayName();
  }
  if (const auto customer = tokenCustomer(context.state, request)) {
    return customer->displayName() + " · uygulama oturumu";
  }
  return "";
}

Response front(Context& context, const Request& request) {
  return htmlResponse(
      200, html::page("Brevalo'ya hoş geldiniz", signedInLine(context, request),
                      "<p>İşletmeler ve müşterileri için sipariş, paket ve hesap hizmetleri.</p>",
                      {{"/musteri-giris?service=esya&app=ios", "Eşya müşteri girişi"},
                       {"/musteri-giris?service=evcil&app=ios", "Evcil müşteri girişi"},
                       {"/giris", "Personel girişi"},
                       {"/musteri-kayit", "Yeni hesap"}}));
}

Response notFound(Context& context, const Request& request) {
  return htmlResponse(404, html::page("Sayfa bulunamadı", signedInLine(context, request),
                                      "<p>Aradığınız sayfa yok.</p>", {{"/", "Ana sayfa"}}));
}

Response customerSignInForm(Context& context, const Request& request) {
  return htmlResponse(200, html::page("Müşteri girişi", signedInLine(context, request),
                                      signInForm(request, ""), {{"/musteri-kayit", "Yeni hesap"}}));
}

Response customerSignIn(Context& context, const Request& request) {
  const auto* customer = findCustomer(request.formValue("email").value_or(""));
  std::string service = request.queryValue("service").value_or("");
  std::string failure;
  if (!customer || customer->password != request.formValue("password").value_or("")) {
    failure = "E-posta veya şifre hatalı.";
  } else if (!context.state.enabled(customerAccount(*customer).key)) {
    failure = "Bu hesabın erişimi kapatıldı.";
  } else if (service.empty()) {
    service = customer->services.front();
  } else if (std::ranges::find(customer->services, service) == customer->services.end()) {
    failure = "Bu hizmette hesabınız yok.";
  }
  if (!failure.empty()) {
    return htmlResponse(200, html::page("Müşteri girişi", signedInLine(context, request),
                                        signInForm(request, failure)));
  }
  const auto& session = context.state.openSession(customerAccount(*customer).key, service, "");
  auto response = redirectResponse("/musteri-hesabim?service=" + percentEncode(service));
  response.headers.emplace_back("Set-Cookie", webSessionCookie(session));
  return response;
}

Response customerAccount(Context& context, const Request& request) {
  return customerPage(context, request, "Hesabım",
                      html::table({"Ürün", "Durum"}, {{"Çalışma masası", "Kargoda"},
                                                      {"Kedi maması 2 kg", "Hazırlanıyor"}}));
}

Response customerOrders(Context& context, const Request& request) {
  return customerPage(context, request, "Siparişlerim",
                      html::table({"No", "Tarih", "Tutar"}, {{"10452", "12.03.2025", "349,90 TL"},
                                                             {"10398", "02.03.2025", "89,50 TL"}}));
}

Response customerSupport(Context& context, const Request& request) {
  return customerPage(context, request, "Destek",
                      "<p>Açık destek talebiniz yok. Sorularınız için bize yazabilirsiniz.</p>");
}

Response customerSignOut(Context& context, const Request& request) {
  const auto identity = webIdentity(context.state, request);
  const auto service = pageService(request, identity);
  if (identity) context.state.closeSession(identity->session->id);
  auto response = redirectResponse(signInPath(service));
  response.headers.emplace_back("Set-Cookie", expiredCookie(kSessionCookie));
  response.headers.emplace_back("Set-Cookie", expiredCookie(kCustomerCookie));
  return response;
}

Response registration(Context& context, const Request& request) {
  return htmlResponse(200, html::page("Yeni hesap", signedInLine(context, request),
                                      "<p>Kayıt şu anda yalnızca web sitemizden yapılabilir.</p>",
                                      {{"/", "Ana sayfa"}}));
}

Response subscription(Context& context, const Request& request) {
  return htmlResponse(
      200, html::page("Abonelik", signedInLine(context, request),
                      "<p>Paketler: Temel, Gelişmiş, Kurumsal.</p>", {{"/", "Ana sayfa"}}));
}

}  // namespace demo::pages
