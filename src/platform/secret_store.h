#pragma once

#include <string>

namespace brevalo {

enum class SecretStatus { ok, notFound, failed };

// One item of the desktop's secret store holding one opaque blob. All calls
// are synchronous; "no secret service" is `failed`, never a plaintext file.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  virtual SecretStatus read(std::string& blob) = 0;
  // Replaces the blob of the existing item; `notFound` when there is none.
  virtual SecretStatus update(const std::string& blob) = 0;
  virtual SecretStatus add(const std::string& blob) = 0;
};

}  // namespace brevalo
