#pragma once

// The seeded accounts of the demo: customers of the customer services and
// the staff of a few businesses. Every password is "demo1234".

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace demo {

struct StaffUser {
  int id;
  std::string username;
  std::string name;
  std::string role;  // manager, kitchen, waiter, delivery_manager, courier
  std::string password;
};

struct Business {
  std::string id;
  std::string name;
  std::vector<StaffUser> staff;
};

struct Customer {
  std::string email;
  std::string name;
  std::string password;
  std::vector<std::string> services;
};

// One signed-in identity: a customer or a staff user with the business.
// Its key ("customer:<email>" or "staff:<id>") names it in sessions and tokens.
struct Account {
  std::string key;
  const Customer* customer = nullptr;
  const Business* business = nullptr;
  const StaffUser* staff = nullptr;

  std::string displayName() const;
  // The path of this account's workspace page; sid is the staff session id
  // that the table-service pages carry, service the customer service key.
  std::string workspacePath(std::string_view sid, std::string_view service) const;
};

const std::vector<Business>& businesses();
const std::vector<Customer>& customers();
const Business* findBusiness(std::string_view id);
const Customer* findCustomer(std::string_view email);
std::optional<Account> findAccount(std::string_view key);
Account staffAccount(const Business& business, const StaffUser& user);
Account customerAccount(const Customer& customer);

// "adisyon" for table service roles, "paket" for delivery roles.
std::string serviceOfRole(std::string_view role);
bool isCustomerService(std::string_view service);
// Whether pages of this role carry a "sid" query item.
bool roleUsesSid(std::string_view role);
nlohmann::json staffJson(const StaffUser& user);

}  // namespace demo
