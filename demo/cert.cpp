/*
 * Makes sure a certificate and key pair is in a directory, running openssl only when one of the
 * two is missing. Both paths are filled in first, and a failure leaves its reason in the error
 * text.
 */
#include "cert.h"

#include <glib.h>

#include "gobject_ptr.h"

namespace demo {

using brevalo::gtk::GOut;

bool ensureCertificate(const std::string& dir, CertificateFiles& files, std::string& error) {
  files.cert = dir + "/cert.pem";
  files.key = dir + "/key.pem";
  if (g_file_test(files.cert.c_str(), G_FILE_TEST_EXISTS) &&
      g_file_test(files.key.c_str(), G_FILE_TEST_EXISTS)) {
    return true;
  }
  // Mode 0700 keeps others out of a newly made directory, since -nodes leaves the key unencrypted.
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
    error = "cannot create " + dir;
    return false;
  }
  // No shell is involved, so a directory name with spaces needs no quoting. The list borrows the
  // text of both paths, which must not change before the spawn.
  const char* argv[] = {"openssl",
                        "req",
                        "-x509",
                        "-newkey",
                        "ec",
                        "-pkeyopt",
                        "ec_paramgen_curve:prime256v1",
                        "-nodes",
                        "-days",
                        "3650",
                        "-subj",
                        "/CN=127.0.0.1",
                        "-addext",
                        "subjectAltName=IP:127.0.0.1,DNS:localhost",
                        "-keyout",
                        files.key.c_str(),
                        "-out",
                        files.cert.c_str(),
                        nullptr};
  GOut<char> output;
  GOut<GError> failure;
  int status = 0;
  // False here means openssl could not be started; a bad exit is caught by the next check, which
  // reports the captured stderr.
  if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                    nullptr, nullptr, output.out(), &status, failure.out())) {
    error = std::string("cannot run openssl: ") + failure->message;
    return false;
  }
  if (!g_spawn_check_wait_status(status, failure.out())) {
    error = std::string("openssl failed: ") + (output ? output.get() : "");
    return false;
  }
  return true;
}

}  // namespace demo
