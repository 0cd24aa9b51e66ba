// Controls of the faults of the service as a whole (faults.h) and the list of
// logouts the service received.

#include <chrono>
#include <utility>

#include "control.h"

namespace demo::control {
namespace {

using nlohmann::json;

// Every request of the service held unanswered until the faults are cleared.
constexpr const char* kHangAll = "/*";

// Turns a length in seconds into a deadline on the steady clock. A member that is absent, not a
// number, zero or negative gives no deadline at all. Fractions count: 1.5 sets the deadline one
// and a half seconds from now.
std::optional<Clock::time_point> after(const json& body, const char* key) {
  const auto it = body.find(key);
  if (it == body.end() || !it->is_number() || it->get<double>() <= 0) return std::nullopt;
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(it->get<double>()));
}

}  // namespace

// Each kind writes only its own fields, so faults set by separate calls add up until clearFaults.
// A refused request returns before it has changed anything.
Response setFault(Context& context, const Request& request) {
  const auto body = request.jsonBody();
  const auto kind = body ? textMember(*body, "kind") : std::nullopt;
  if (!kind) return detailResponse(400, "\"kind\" gerekli.");
  auto& faults = context.state.faults();
  if (*kind == "status") {
    // Without "times" the count is -1, which takeFault leaves uncounted, and without "seconds" any
    // earlier deadline is dropped.
    faults.status = body->value("status", 500);
    faults.statusLeft = body->value("times", -1);
    faults.statusUntil = after(*body, "seconds");
    // takeFault ends the fault only when it counts down from above zero, so a count of 0 would act
    // like -1 and never run out.
    if (faults.statusLeft == 0) faults.status.reset();
  } else if (*kind == "refuse_token") {
    const auto token = textMember(*body, "token");
    if (!token || token->empty()) return detailResponse(400, "\"token\" gerekli.");
    faults.refusedTokens.insert(*token);
  } else if (*kind == "hang") {
    auto& all = context.state.overrides();
    // Dropping the previous catch-all first keeps a single one in the list. Overrides for other
    // paths, or bound to a method, stay.
    std::erase_if(all, [](const Override& o) { return o.path == kHangAll && !o.method; });
    Override hang;
    hang.path = kHangAll;
    hang.hang = true;
    all.push_back(std::move(hang));
  } else if (*kind == "reset") {
    // Here 0 needs no special case, because takeFault resets connections only while the count is
    // not 0.
    faults.resetsLeft = body->value("times", -1);
  } else if (*kind == "sign_in_redirect") {
    faults.signInRedirect = true;
  } else if (*kind == "down") {
    const auto mode = textMember(*body, "mode").value_or("refuse");
    if (mode != "refuse" && mode != "reset") return detailResponse(400, "\"mode\" refuse|reset.");
    // Without "seconds" there is no deadline, and isDown stays true until the faults are cleared.
    faults.down = mode == "refuse" ? Faults::Down::refuse : Faults::Down::reset;
    faults.downUntil = after(*body, "seconds");
  } else {
    return detailResponse(400, "Bilinmeyen \"kind\".");
  }
  return jsonResponse(200, {{"ok", true}, {"faults", faults.toJson(Clock::now())}});
}

// Back to normal: no fault, the service up, held requests answered.
Response clearFaults(Context& context, const Request&) {
  // Assigning a fresh value also forgets the refused tokens and both deadlines.
  context.state.faults() = Faults{};
  auto& all = context.state.overrides();
  std::erase_if(all, [](const Override& o) { return o.path == kHangAll && !o.method; });
  context.state.releases().push_back(kHangAll);
  return jsonResponse(200, {{"ok", true}});
}

Response faults(Context& context, const Request&) {
  return jsonResponse(200, {{"faults", context.state.faults().toJson(Clock::now())},
                            {"held", context.state.heldJson()}});
}

Response logouts(Context& context, const Request&) {
  return jsonResponse(200, {{"logouts", context.state.logouts()}});
}

}  // namespace demo::control
