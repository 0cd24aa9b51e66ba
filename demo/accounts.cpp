/*
 * Holds the demo's businesses, staff and customers as constant tables and turns them into
 * accounts. An account points into those tables rather than copying them, and its text key leads
 * back to the same record through findAccount. Roles decide the rest: which service a staff user
 * belongs to, which page opens, and whether its address carries a sid.
 */
#include "accounts.h"

#include <algorithm>

namespace demo {
namespace {

constexpr const char* kPassword = "demo1234";

}  // namespace

const std::vector<Business>& businesses() {
  // Built on the first call and constant from then on, so the pointers that findBusiness and
  // Account hand out stay good while the program runs.
  static const std::vector<Business> kBusinesses = {
      {"42",
       "Lezzet Durağı",
       {
           {1, "yonetici", "Ayşe Yılmaz", "manager", kPassword},
           {2, "mutfak", "Mehmet Demir", "kitchen", kPassword},
           {3, "garson", "Zeynep Kaya", "waiter", kPassword},
           {4, "paketsorumlusu", "Ali Çelik", "delivery_manager", kPassword},
           {7, "kurye", "Emre Şahin", "courier", kPassword},
       }},
      {"43",
       "Köşe Pide",
       {
           {11, "pideci", "Hasan Aydın", "manager", kPassword},
           {12, "motorcu", "Burak Öztürk", "courier", kPassword},
       }},
      {"44", "Yeni Açılan Kafe", {}},
  };
  return kBusinesses;
}

const std::vector<Customer>& customers() {
  static const std::vector<Customer> kCustomers = {
      {"musteri@ornek.com", "Deniz Arslan", kPassword, {"esya", "evcil", "ceppos"}},
      {"evcil@ornek.com", "Selin Koç", kPassword, {"evcil"}},
  };
  return kCustomers;
}

const Business* findBusiness(std::string_view id) {
  const auto& all = businesses();
  const auto it = std::ranges::find(all, id, &Business::id);
  return it == all.end() ? nullptr : &*it;
}

const Customer* findCustomer(std::string_view email) {
  const auto& all = customers();
  const auto it = std::ranges::find(all, email, &Customer::email);
  return it == all.end() ? nullptr : &*it;
}

Account staffAccount(const Business& business, const StaffUser& user) {
  return {"staff:" + std::to_string(user.id), nullptr, &business, &user};
}

Account customerAccount(const Customer& customer) {
  return {"customer:" + customer.email, &customer, nullptr, nullptr};
}

// The offsets are the prefix lengths: 9 for "customer:" and 6 for "staff:". A staff key names no
// business, so staff ids must be unique across businesses, or the first match wins. Ids are
// compared as text: "staff:7" finds kurye, "staff:07" finds nobody.
std::optional<Account> findAccount(std::string_view key) {
  if (key.starts_with("customer:")) {
    if (const auto* customer = findCustomer(key.substr(9))) return customerAccount(*customer);
    return std::nullopt;
  }
  if (!key.starts_with("staff:")) return std::nullopt;
  const auto id = key.substr(6);
  for (const auto& business : businesses()) {
    for (const auto& user : business.staff) {
      if (std::to_string(user.id) == id) return staffAccount(business, user);
    }
  }
  return std::nullopt;
}

std::string Account::displayName() const {
  if (customer) return customer->name + " (" + customer->email + ")";
  if (staff) return staff->name + " — " + business->name;
  return key;
}

// An account that is not a customer must have its staff and business set, as both are used here
// without a check. User 7, a courier, gets "/paket/kurye/7"; a role not named below lands on the
// manager's panel.
std::string Account::workspacePath(std::string_view sid, std::string_view service) const {
  if (customer) return "/musteri-hesabim?service=" + std::string(service);
  const std::string& role = staff->role;
  if (role == "delivery_manager") return "/paket/isletme/" + business->id + "/siparisler";
  if (role == "courier") return "/paket/kurye/" + std::to_string(staff->id);
  const std::string query = "?sid=" + std::string(sid);
  if (role == "waiter") return "/garson/masalar" + query;
  if (role == "kitchen") return "/mutfak/ekran" + query;
  return "/yonetim/panel" + query;
}

std::string serviceOfRole(std::string_view role) {
  return role == "delivery_manager" || role == "courier" ? "paket" : "adisyon";
}

bool isCustomerService(std::string_view service) {
  return service != "adisyon" && service != "paket";
}

bool roleUsesSid(std::string_view role) { return serviceOfRole(role) == "adisyon"; }

// The password is left out, since this object goes into API answers.
nlohmann::json staffJson(const StaffUser& user) {
  return {{"id", user.id}, {"username", user.username}, {"name", user.name}, {"role", user.role}};
}

}  // namespace demo
