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
          {"/musteri-destek/araclar" + q, "Araçlar"},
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
                    "<p><button onclick=\"window.print()\">Yazdır</button></p>"
                    // Key "a" opens the tools page, for keyboard-driven tests.
                    "<script>document.addEventListener('keydown', function (e) {"
                    " if (e.key === 'a' && !document.getElementById('araclar'))"
                    " document.querySelector('a[href^=\"/musteri-destek/araclar\"]').click();"
                    " });</script>";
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

// A page that exercises what the desktop app does with dialogs, downloads,
// uploads, new windows and outside links. Keys 1-4 trigger the actions from a
// real key press (a user gesture), so a test can drive it by keyboard; every
// result is reported to /rapor, which the request log records.
Response customerTools(Context& context, const Request& request) {
  static constexpr char kContent[] = R"html(<div id="araclar">
<p><button id="uyari" onclick="alert('Kaydedildi')">Uyarı</button>
<button id="onay" onclick="rapor('confirm=' + confirm('Silinsin mi?'))">Onay</button></p>
<p><a id="pdf" href="/indir/rapor.pdf">Rapor (PDF)</a> <a id="csv" href="/indir/satir.csv">Satırlar (CSV)</a></p>
<form method="post" action="/musteri-destek" enctype="multipart/form-data">
<input id="dosya" type="file" name="dosya" multiple></form>
<p><a id="yeni" href="/musteri-hesabim/siparisler" target="_blank">Siparişler (yeni pencere)</a>
<a id="dis" href="https://example.invalid/">Dış site</a>
<a id="odeme" href="/odeme-test" target="_blank">Ödeme</a></p>
<iframe id="cerceve" src="/musteri-kayit" width="400" height="80"></iframe></div>
<script>
function rapor(q) { fetch('/rapor?' + q, {cache: 'no-store'}); }
window.addEventListener('load', function () {
  setTimeout(function () {
    var home = document.querySelector('a[href="/"]');
    rapor('home=' + (home ? getComputedStyle(home).display : 'missing'));
  }, 500);
});
document.addEventListener('keydown', function (e) {
  var act = {'1': 'uyari', '2': 'onay', '3': 'pdf', '4': 'yeni', '5': 'csv', '6': 'dosya'}[e.key];
  if (act) { e.preventDefault(); document.getElementById(act).click(); }
});
</script>)html";
  return customerPage(context, request, "Araçlar", kContent);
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
