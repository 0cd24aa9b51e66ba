// Downloads, the stand-in payment page and the report beacon.

#include "html.h"
#include "pages.h"

namespace demo::pages {

// "rapor.pdf" comes as an attachment; "satir.csv" as plain text/csv without
// a disposition, so the engine decides whether it can show it. "kesik.pdf"
// is an attachment whose connection drops after part of its body: a
// download that fails.
Response downloadFile(Context& context, const Request& request) {
  const std::string& name = request.params.at(0);
  if (name == "rapor.pdf") {
    Response response{200, "application/pdf", "%PDF-1.4\n% brevalo demo\n%%EOF\n", {}};
    response.headers.emplace_back("Content-Disposition", "attachment; filename=rapor.pdf");
    return response;
  }
  if (name == "satir.csv") return {200, "text/csv; charset=utf-8", "no;tutar\n10452;349,90\n", {}};
  if (name == "kesik.pdf") {
    Response response{200, "application/pdf", "%PDF-1.4\n% brevalo demo, part 1\n", {}};
    response.headers.emplace_back("Content-Disposition", "attachment; filename=kesik.pdf");
    response.laterPieces = {std::string(4096, '%') + "\n"};
    response.pieceIntervalMs = 300;
    response.cutOff = true;
    return response;
  }
  return notFound(context, request);
}

// The stand-in for the payment gateway. Its button (or the key "r") goes back
// to the page the user came from, as a gateway returns to the shop.
Response paymentTest(Context& context, const Request& request) {
  return htmlResponse(
      200, html::page("Ödeme", signedInLine(context, request),
                      "<p>Kart bilgilerinizi girin (deneme ödeme sayfası).</p>"
                      "<p><button id=\"geri\" onclick=\"history.back()\">Geri dön</button></p>"
                      "<script>document.addEventListener('keydown', function (e) {"
                      " if (e.key === 'r') history.back(); });</script>"));
}

Response report(Context&, const Request&) { return {204, "text/plain", "", {}}; }

}  // namespace demo::pages
