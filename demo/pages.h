#pragma once

// The HTML pages of the service: the customer pages, the staff pages and the
// pages the desktop app refuses or takes over.

#include "routes.h"

namespace demo::pages {

Response front(Context& context, const Request& request);
Response notFound(Context& context, const Request& request);

Response customerSignInForm(Context& context, const Request& request);
Response customerSignIn(Context& context, const Request& request);
Response customerAccount(Context& context, const Request& request);
Response customerOrders(Context& context, const Request& request);
Response customerSupport(Context& context, const Request& request);
Response customerTools(Context& context, const Request& request);
Response customerFrames(Context& context, const Request& request);
Response customerLinks(Context& context, const Request& request);
Response customerSlow(Context& context, const Request& request);
Response customerShippingQuestions(Context& context, const Request& request);
Response frameContent(Context& context, const Request& request);
Response customerSignOut(Context& context, const Request& request);
Response registration(Context& context, const Request& request);
Response subscription(Context& context, const Request& request);

Response staffSignInForm(Context& context, const Request& request);
Response staffSignIn(Context& context, const Request& request);
Response staffSignOut(Context& context, const Request& request);
Response signInCode(Context& context, const Request& request);
Response deliveryOrders(Context& context, const Request& request);
Response courierDeliveries(Context& context, const Request& request);
Response managerPanel(Context& context, const Request& request);
Response waiterTables(Context& context, const Request& request);
Response kitchenScreen(Context& context, const Request& request);

// Files to download, a stand-in payment page and a beacon that records what a
// page reports (through the request log).
Response downloadFile(Context& context, const Request& request);
Response paymentTest(Context& context, const Request& request);
Response report(Context& context, const Request& request);

// The signed-in line every page shows ("" when nobody is signed in).
std::string signedInLine(Context& context, const Request& request);

}  // namespace demo::pages
