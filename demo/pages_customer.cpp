// Pages of the customer services: sign-in, the account workspace and the
// pages around it.

#include <algorithm>
#include <cctype>
#include <charconv>

#include "auth.h"
#include "html.h"
#include "pages.h"

namespace demo::pages {
namespace {

using html::Link;

// The service a customer page is about: its query, else the session's.
std::string pageService(const Request& request, const std::optional<WebIdentity>& identity) {
  // An empty "service=" counts as missing, so it falls through to the session instead of hiding
  // the session's service.
  if (auto service = request.queryValue("service"); service && !service->empty()) return *service;
  // Only a customer's session supplies a service here; a staff session, or nobody signed in, ends
  // in the empty string, which signInPath and customerPage both handle.
  if (identity && identity->account.customer) return identity->session->service;
  return "";
}

// Leaves the query out altogether for an empty service; "esya" gives
// "/musteri-giris?service=esya". The encoding keeps a service taken from the request from adding
// query items of its own.
std::string signInPath(const std::string& service) {
  return service.empty() ? "/musteri-giris" : "/musteri-giris?service=" + percentEncode(service);
}

// The navigation shown on signed-in customer pages. It shares its name with the two-parameter
// route handler further down; being in the unnamed namespace with a different parameter list, it
// is the one customerPage calls. The workspace links carry the service along, so moving between
// those pages does not depend on the session to remember it.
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
  // Set only when the page may be shown; callers test this member and not the refusal.
  std::optional<Account> account;
  // Filled in even when access is refused, because the sign-in redirect passes it on.
  std::string service;
  // Has meaning only while account is empty. Otherwise it is a default Response, which has status
  // 200 and an empty body and so cannot be told from a success by its status.
  Response refusal;
};

// Tries the web session first and tokenCustomer second, and always returns with either an account
// or a refusal that can be sent as it is.
CustomerGate requireCustomer(Context& context, const Request& request) {
  const auto identity = webIdentity(context.state, request);
  CustomerGate gate{std::nullopt, pageService(request, identity), {}};
  if (identity && identity->account.customer) {
    // A disabled customer gets a 403 page and not the sign-in redirect, since customerSignIn would
    // turn the same account away again. Returning here also keeps tokenCustomer from being tried
    // for someone whose web session was just refused.
    if (!context.state.enabled(identity->account.key)) {
      gate.refusal = htmlResponse(
          403, html::page("Erişim kapalı", identity->account.displayName(),
                          html::error("Bu hesabın erişimi kapatıldı."), {{"/", "Ana sayfa"}}));
      return gate;
    }
    gate.account = identity->account;
  } else {
    // Also reached with a staff member's web session: that session does not open customer pages,
    // but it does not stop a customer token in the same request from doing so.
    gate.account = tokenCustomer(context.state, request);
  }
  if (!gate.account) gate.refusal = redirectResponse(signInPath(gate.service));
  return gate;
}

// The common frame of the signed-in customer pages: the gate decides first, then the content is
// wrapped with the service note, print button, keyboard script and navigation. The content is
// joined in as finished markup, so callers must escape whatever they put in it.
Response customerPage(Context& context, const Request& request, std::string_view title,
                      const std::string& content) {
  auto gate = requireCustomer(context, request);
  if (!gate.account) return gate.refusal;
  // The "a" shortcut clicks the tools link that customerLinks supplies. It matches by the start of
  // the href because the link ends in "?service=...", and it does nothing on a page that has an
  // element with the id "araclar", which is the tools page itself.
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

// Used both for the first visit, with an empty failure and so no error block, and for a rejected
// attempt, where customerSignIn shows the form again with the reason.
std::string signInForm(const Request& request, std::string_view failure) {
  // The form posts back to the address it was shown at, query included. That is how customerSignIn
  // still finds the service in the query, while the e-mail and password come from the form body.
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

// A web session wins over a token when a request has both, and it may belong to staff or to a
// customer. A customer known only through the token gets the suffix, which lets a reader of the
// page tell the two kinds of sign-in apart.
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

// Shown to signed-in visitors as well; there is no redirect away from the form.
Response customerSignInForm(Context& context, const Request& request) {
  return htmlResponse(200, html::page("Müşteri girişi", signedInLine(context, request),
                                      signInForm(request, ""), {{"/musteri-kayit", "Yeni hesap"}}));
}

// Checks run in a fixed order: credentials, then whether the account is enabled, then the service.
// The later branches may dereference customer because the first one has already caught a null. A
// rejected attempt answers with status 200 and the form again, not with an error status.
Response customerSignIn(Context& context, const Request& request) {
  const auto* customer = findCustomer(request.formValue("email").value_or(""));
  std::string service = request.queryValue("service").value_or("");
  // Doubles as the result of the checks: still empty after the chain means the sign-in is
  // accepted.
  std::string failure;
  // An unknown e-mail and a wrong password share one message, so the answer does not say which of
  // the two was wrong.
  if (!customer || customer->password != request.formValue("password").value_or("")) {
    failure = "E-posta veya şifre hatalı.";
  } else if (!context.state.enabled(customerAccount(*customer).key)) {
    failure = "Bu hesabın erişimi kapatıldı.";
  } else if (service.empty()) {
    // With no service asked for, the customer's first one is used, so the list must not be empty.
    // A customer who has only "evcil" lands there, whereas the same customer asking for "esya"
    // gets the failure in the next branch.
    service = customer->services.front();
  } else if (std::ranges::find(customer->services, service) == customer->services.end()) {
    failure = "Bu hizmette hesabınız yok.";
  }
  if (!failure.empty()) {
    return htmlResponse(200, html::page("Müşteri girişi", signedInLine(context, request),
                                        signInForm(request, failure)));
  }
  const auto& session = context.state.openSession(customerAccount(*customer).key, service, "");
  // Names the service that was settled on above, so the account page shows it even when the
  // sign-in address had none.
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
  std::string content;
  // The filter is only echoed in a note, which lets a test see that a bracketed name survived the
  // trip; the rows below are the same for every value. For example, "filter[status]=1" shows
  // "Durum filtresi: 1".
  if (const auto status = request.queryValue("filter[status]")) {
    content += html::note("Durum filtresi: " + *status);
  }
  content += html::table({"No", "Tarih", "Tutar"}, {{"10452", "12.03.2025", "349,90 TL"},
                                                    {"10398", "02.03.2025", "89,50 TL"}});
  return customerPage(context, request, "Siparişlerim", content);
}

Response customerSupport(Context& context, const Request& request) {
  return customerPage(context, request, "Destek",
                      "<p>Açık destek talebiniz yok. Sorularınız için bize yazabilirsiniz.</p>");
}

// A page that exercises what the desktop app does with dialogs, downloads,
// uploads, new windows and outside links. Keys trigger the actions from a real
// key press (a user gesture), so a test can drive it by keyboard; every result
// is reported to /rapor, which the request log records.
Response customerTools(Context& context, const Request& request) {
  // The script copies location.search onto three of the links so that the service goes along with
  // them. Half a second after loading it reports the computed display of the home link, or
  // "missing". Chosen files are reported as name:size:text, each part encoded so that ":" and ","
  // stay separators: a.txt holding "hi" gives "dosyalar=a.txt:2:hi". The yoklama counter lives in
  // the page, so "p" reports 1 again after a reload. Keys without an action return before
  // preventDefault and keep their normal effect.
  static constexpr char kContent[] = R"html(<div id="araclar">
<p><button id="uyari" onclick="alert('Kaydedildi')">Uyarı</button>
<button id="onay" onclick="rapor('confirm=' + confirm('Silinsin mi?'))">Onay</button></p>
<p><a id="pdf" href="/indir/rapor.pdf">Rapor (PDF)</a> <a id="csv" href="/indir/satir.csv">Satırlar (CSV)</a></p>
<form method="post" action="/musteri-destek" enctype="multipart/form-data">
<input id="dosya" type="file" name="dosya" multiple></form>
<p><a id="yeni" href="/musteri-hesabim/siparisler" target="_blank">Siparişler (yeni pencere)</a>
<a id="dis" href="https://example.invalid/">Dış site</a>
<a id="odeme" href="/odeme-test" target="_blank">Ödeme</a>
<a id="cerceveler" href="/musteri-destek/cerceveler">Çerçeveler</a></p>
<iframe id="cerceve" src="/musteri-kayit" width="400" height="80"></iframe>
<p><a id="baglantilar" href="/musteri-destek/baglantilar">Bağlantılar</a>
<a id="kesik" href="/indir/kesik.pdf">Yarım kalan rapor</a>
<a id="yavas" href="/musteri-destek/yavas">Yavaş sayfa</a></p></div>
<script>
function rapor(q) { fetch('/rapor?' + q, {cache: 'no-store'}); }
window.addEventListener('load', function () {
  setTimeout(function () {
    var home = document.querySelector('a[href="/"]');
    rapor('home=' + (home ? getComputedStyle(home).display : 'missing'));
  }, 500);
});
document.getElementById('cerceveler').search = location.search;
document.getElementById('baglantilar').search = location.search;
document.getElementById('yavas').search = location.search;
var dosya = document.getElementById('dosya');
// What the page received: name, size and text of each chosen file.
dosya.addEventListener('change', function () {
  var files = Array.from(dosya.files);
  Promise.all(files.map(function (f) {
    return f.text().catch(function () { return '(okunamadı)'; });
  })).then(function (texts) {
    rapor('dosyalar=' + files.map(function (f, i) {
      return [f.name, f.size, texts[i]].map(encodeURIComponent).join(':');
    }).join(','));
  });
});
dosya.addEventListener('cancel', function () { rapor('dosya-iptal=' + dosya.files.length); });
var yoklama = 0;
var betik = {
  b: function () { location.href = 'https://example.invalid/betik'; },
  c: function () { location.href = 'tel:+908500000001'; },
  p: function () { rapor('yoklama=' + (++yoklama)); }
};
document.addEventListener('keydown', function (e) {
  var act = {'1': 'uyari', '2': 'onay', '3': 'pdf', '4': 'yeni', '5': 'csv', '6': 'dosya',
             '7': 'dis', '8': 'odeme', 'f': 'cerceveler', 'l': 'baglantilar', 'k': 'kesik',
             'y': 'yavas'}[e.key];
  var link = {'9': 'a[href^="tel:"]', '0': 'a[href^="mailto:"]'}[e.key];
  if (act) document.getElementById(act).click();
  else if (link) document.querySelector(link).click();
  else if (betik[e.key]) betik[e.key]();
  else return;
  e.preventDefault();
});
</script>)html";
  // The wrapper's id "araclar" is what switches off the "a" shortcut added by customerPage, so
  // renaming it would make the page click the link to itself.
  return customerPage(context, request, "Araçlar", kContent);
}

// A page whose body arrives in pieces, as from a slow server: "parca"
// pieces (default 8) "ara" milliseconds apart (default 400) after the page
// itself, so the page takes a while to finish loading.
Response customerSlow(Context& context, const Request& request) {
  auto response = customerPage(context, request, "Yavaş sayfa",
                               "<p id=\"yavas\">Bu sayfa parça parça geliyor.</p>");
  // A refusal goes out whole; only the real page is drawn out with later pieces.
  if (response.status != 200) return response;
  // Reads a number from the query and forces it into a range. When from_chars finds no number, or
  // one too large for int, it leaves value untouched and the fallback stands. So "parca=abc" gives
  // 8, "parca=0" is raised to 1 and "ara=7000" is lowered to 5000.
  const auto number = [&](std::string_view name, int fallback, int low, int high) {
    const auto text = request.queryValue(name);
    int value = fallback;
    if (text) std::from_chars(text->data(), text->data() + text->size(), value);
    return std::clamp(value, low, high);
  };
  const int pieces = number("parca", 8, 1, 50);
  // Each piece is an HTML comment, so the visible page does not change while the load drags on.
  // With the defaults the last piece is due about 3.2 seconds after the page itself (8 pieces, 400
  // ms apart).
  for (int i = 1; i <= pieces; ++i)
    response.laterPieces.push_back("<!-- parça " + std::to_string(i) + " -->\n");
  response.pieceIntervalMs = number("ara", 400, 10, 5000);
  return response;
}

// Links written the way web pages write them and browsers send them: a query
// item with brackets, a "|" in a path and a tel: number with spaces. Keys "1"
// to "3" click them in that order.
Response customerLinks(Context& context, const Request& request) {
  // Only the service is percent-encoded. The brackets, the "|" and the spaces below are left raw
  // on purpose, since how they are handled is what this page exercises.
  const auto service = percentEncode(pageService(request, webIdentity(context.state, request)));
  struct Shown {
    const char* id;
    std::string href;
    const char* title;
  };
  // The ids must match the ones in the key table of the script below.
  const Shown links[] = {
      {"filtre", "/musteri-hesabim/siparisler?service=" + service + "&filter[status]=1",
       "Hazırlanan siparişler"},
      {"dikey", "/musteri-destek/sss|kargo?service=" + service, "Kargo soruları"},
      {"telefon", "tel:+90 212 555 00 00", "+90 212 555 00 00"},
  };
  std::string content = "<div id=\"baglantilar-sayfasi\">";
  for (const auto& link : links) {
    // Escaping is for the HTML attribute only: the "&" before "filter[status]" is written as an
    // entity, and the browser turns it back before it follows the link.
    content += std::string("<p><a id=\"") + link.id + "\" href=\"" + html::escape(link.href) +
               "\">" + html::escape(link.title) + "</a></p>";
  }
  content += R"html(</div>
<script>
document.addEventListener('keydown', function (e) {
  var id = {'1': 'filtre', '2': 'dikey', '3': 'telefon'}[e.key];
  if (!id) return;
  document.getElementById(id).click();
  e.preventDefault();
});
</script>)html";
  return customerPage(context, request, "Bağlantılar", content);
}

// The shipping questions; its path holds a "|".
Response customerShippingQuestions(Context& context, const Request& request) {
  return customerPage(
      context, request, "Kargo soruları",
      html::table({"Soru", "Yanıt"}, {{"Kargom ne zaman gelir?", "1-3 iş günü içinde."},
                                      {"Kargo ücreti ne kadar?", "500 TL üzeri ücretsiz."}}));
}

// A page with frames that try what only the main frame may do: post the print
// and service-choice messages and call print(). It holds a same-origin frame,
// a sandboxed one (an opaque origin) and, when `dis` names an https origin,
// a frame of that origin plus a new-window link to its /odeme-test. Every
// frame says when it is ready; key "y" has each ready frame post its messages
// and then prints from the main frame, key "w" has each frame call print()
// and then prints from the main frame, key "g" clicks the link and key "p"
// reports a count that only a reload resets.
Response customerFrames(Context& context, const Request& request) {
  std::string outside = request.queryValue("dis").value_or("");
  const bool usable =
      outside.starts_with("https://") && outside.size() > 8 &&
      std::ranges::all_of(outside.substr(8), [](char c) {
        // isalnum is undefined for negative values, which a plain char can have for non-ASCII
        // bytes, hence the cast.
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':';
      });
  // An unusable value is treated like an absent one: the page is still served, just without the
  // outside frame and its link.
  if (!usable) outside.clear();
  // The listener comes first, before any frame can say it is ready.
  std::string content = R"html(<script>
function rapor(q) { fetch('/rapor?' + q, {cache: 'no-store'}); }
var hazir = [], bekleyen = 0, ardindan = null, yoklama = 0;
window.addEventListener('message', function (e) {
  var m = e.data || {};
  if (m.tur === 'hazir') {
    hazir.push(e.source);
    rapor('hazir=' + m.ad + '&gonderilen=' + m.gonderilen);
  } else if (m.tur === 'tamam') {
    rapor('tamam=' + m.ad + '&istek=' + m.istek + '&sonuc=' + m.sonuc);
    if (--bekleyen === 0 && ardindan) { var sonra = ardindan; ardindan = null; sonra(); }
  }
});
// Sends the request to every ready frame; when all have answered, prints
// from the main frame.
function cercevelerdenSonra(istek) {
  bekleyen = hazir.length;
  ardindan = function () { window.print(); rapor('ust=' + istek); };
  hazir.forEach(function (w) { w.postMessage(istek, '*'); });
  if (bekleyen === 0) ardindan();
}
document.addEventListener('keydown', function (e) {
  if (e.key === 'y') cercevelerdenSonra('gonder');
  else if (e.key === 'w') cercevelerdenSonra('yazdir');
  else if (e.key === 'g' && document.getElementById('gecit')) document.getElementById('gecit').click();
  else if (e.key === 'p') rapor('yoklama=' + (++yoklama));
  else return;
  e.preventDefault();
});
</script>
<div id="cerceve-sayfasi">
<iframe id="ayni" src="/cerceve?ad=ayni" width="220" height="90"></iframe>
<iframe id="kum" sandbox="allow-scripts" src="/cerceve?ad=kum" width="220" height="90"></iframe>
)html";
  // The script above counts answers: with two ready frames, bekleyen goes from 2 to 0 as their
  // "tamam" messages come in, and only then does the main frame print. With no ready frame it
  // prints at once. The outside frame takes part in the same way, by announcing itself with
  // "hazir".
  if (!outside.empty()) {
    const auto origin = html::escape(outside);
    content += "<iframe id=\"dis\" src=\"" + origin +
               "/cerceve?ad=dis\" width=\"220\" height=\"90\"></iframe>\n"
               "<p><a id=\"gecit\" href=\"" +
               origin + "/odeme-test\" target=\"_blank\">Ödeme geçidi</a></p>\n";
  }
  // Closes the "cerceve-sayfasi" element opened in the literal above, whether or not the outside
  // frame was added.
  content += "</div>";
  return customerPage(context, request, "Çerçeveler", content);
}

// The inside of a frame of the page above (public). On load it posts the
// print and service-choice messages if it has them and tells its parent it
// is ready; on request it posts them again ("gonder") or calls print()
// ("yazdir"), then answers its parent.
Response frameContent(Context&, const Request& request) {
  // The name goes into the markup below without escaping, so it is limited to a-z, 0-9 and
  // hyphens; anything else, or an empty name, becomes "cerceve".
  std::string name = request.queryValue("ad").value_or("");
  if (name.empty() || !std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
      })) {
    name = "cerceve";
  }
  // The script reads its name back from the "ad" element and obeys messages from its parent only.
  // It posts with the target "*" because the parent's origin differs from that of a sandboxed or
  // outside frame. When no message handler is there, gonder() returns "yok", which is then
  // reported in place of a list.
  std::string body = R"html(<!DOCTYPE html>
<html lang="tr"><head><meta charset="utf-8"><title>Çerçeve</title></head>
<body style="font-family:sans-serif;font-size:13px;background:#fff8e6">
<p>Çerçeve: <b id="ad">)html" +
                     name + R"html(</b></p>
<script>
var ad = document.getElementById('ad').textContent;
function gonder() {
  var h = window.webkit && window.webkit.messageHandlers, giden = [];
  if (h && h.printPage) { h.printPage.postMessage('print'); giden.push('printPage'); }
  if (h && h.choose) { h.choose.postMessage('paket'); giden.push('choose'); }
  return giden.join(',') || 'yok';
}
var ilk = gonder();
window.addEventListener('message', function (e) {
  if (e.source !== parent) return;
  var sonuc;
  if (e.data === 'gonder') sonuc = gonder();
  else if (e.data === 'yazdir') { window.print(); sonuc = 'print'; }
  else return;
  parent.postMessage({tur: 'tamam', ad: ad, istek: e.data, sonuc: sonuc}, '*');
});
parent.postMessage({tur: 'hazir', ad: ad, gonderilen: ilk}, '*');
</script></body></html>
)html";
  return htmlResponse(200, std::move(body));
}

Response customerSignOut(Context& context, const Request& request) {
  const auto identity = webIdentity(context.state, request);
  // Worked out while the session is still open, because pageService may have to take the service
  // from it.
  const auto service = pageService(request, identity);
  if (identity) context.state.closeSession(identity->session->id);
  auto response = redirectResponse(signInPath(service));
  // Both cookies are expired even when no session was found, so a stale cookie or a token sign-in
  // is cleared from the browser as well. The header is added twice because each Set-Cookie carries
  // one cookie.
  response.headers.emplace_back("Set-Cookie", expiredCookie(kSessionCookie));
  response.headers.emplace_back("Set-Cookie", expiredCookie(kCustomerCookie));
  return response;
}

// Builds its page without customerPage, so it needs no sign-in and has only the home link as
// navigation.
Response registration(Context& context, const Request& request) {
  return htmlResponse(200, html::page("Yeni hesap", signedInLine(context, request),
                                      "<p>Kayıt şu anda yalnızca web sitemizden yapılabilir.</p>",
                                      {{"/", "Ana sayfa"}}));
}

// Open to everyone too; signedInLine simply stays empty for a visitor who is not signed in.
Response subscription(Context& context, const Request& request) {
  return htmlResponse(
      200, html::page("Abonelik", signedInLine(context, request),
                      "<p>Paketler: Temel, Gelişmiş, Kurumsal.</p>", {{"/", "Ana sayfa"}}));
}

}  // namespace demo::pages
