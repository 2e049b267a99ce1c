/*
 * Builds a throw-away certificate authority by running the openssl command line. The constructor
 * creates a fresh temporary folder and two self-signed authorities in it, and Make issues leaf
 * certificates from one of them on demand. Every command goes through Run, which sends openssl's
 * output to a log in the folder and throws on a nonzero exit status. Leaves are stored under their
 * kind's name, so asking again reuses the files, and the destructor deletes the whole folder.
 */
#include "tests/support/http_test_pki.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <tuple>

namespace vorka_test {

namespace {

// P-256 keys written unencrypted (-nodes), so servers can load them without a passphrase.
const char* kKeyOptions = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

// Single quotes make the shell pass a path containing spaces as one argument.
std::string Quote(const std::string& s) {
  return "'" + s + "'";
}

}  // namespace

const char* LeafName(TestPki::Leaf kind) {
  switch (kind) {
    case TestPki::Leaf::Trusted:
      return "Trusted";
    case TestPki::Leaf::UntrustedAuthority:
      return "UntrustedAuthority";
    case TestPki::Leaf::WrongHost:
      return "WrongHost";
    case TestPki::Leaf::Expired:
      return "Expired";
  }
  // Reached only for a value outside the listed enumerators.
  return "?";
}

TestPki::TestPki() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vorka-pki-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so pattern then names the folder it created.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  auto makeAuthority = [this](const std::string& name, const std::string& subject) {
    std::string cert = dir_ + "/" + name + ".pem", key = dir_ + "/" + name + ".key";
    Run(std::string("openssl req -x509 ") + kKeyOptions + " -keyout " + Quote(key) + " -out " +
        Quote(cert) + " -days 30 -subj " + Quote(subject) +
        " -addext basicConstraints=critical,CA:TRUE" +
        " -addext keyUsage=critical,keyCertSign,cRLSign");
    return std::make_pair(cert, key);
  };
  std::tie(caCert_, caKey_) = makeAuthority("ca", "/CN=Vorka Test Authority");
  // This second authority is the one clients are never given. It signs the UntrustedAuthority
  // leaf.
  std::tie(otherCert_, otherKey_) = makeAuthority("other", "/CN=Unknown Authority");
}

TestPki::~TestPki() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void TestPki::Run(const std::string& command) const {
  std::string full = command + " >" + Quote(dir_ + "/openssl.log") + " 2>&1";
  if (std::system(full.c_str()) != 0) throw std::runtime_error("openssl failed: " + command);
}

TestPki::Files TestPki::Make(Leaf kind) {
  std::string base = dir_ + "/" + LeafName(kind);
  Files files{base + ".pem", base + ".key"};
  // An existing certificate file means this kind was made before, so the files are returned
  // without running openssl.
  if (std::filesystem::exists(files.cert)) return files;

  bool wrongHost = kind == Leaf::WrongHost;
  std::string host = wrongHost ? "wrong-host.test" : "127.0.0.1";
  std::string ext = base + ".ext";
  std::ofstream(ext) << "basicConstraints=CA:FALSE\n"
                        "keyUsage=critical,digitalSignature\n"
                        "extendedKeyUsage=serverAuth\n"
                     << (wrongHost ? "subjectAltName=DNS:wrong-host.test\n"
                                   : "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
  Run(std::string("openssl req -new ") + kKeyOptions + " -keyout " + Quote(files.key) + " -out " +
      Quote(base + ".csr") + " -subj " + Quote("/CN=" + host));
  bool untrusted = kind == Leaf::UntrustedAuthority;
  std::random_device random;
  // An end date one day before the start date: the certificate has expired.
  std::string days = kind == Leaf::Expired ? "-1" : "30";
  Run("openssl x509 -req -in " + Quote(base + ".csr") + " -CA " +
      Quote(untrusted ? otherCert_ : caCert_) + " -CAkey " + Quote(untrusted ? otherKey_ : caKey_) +
      " -set_serial " + std::to_string(random() & 0x7fffffff) + " -days " + days + " -extfile " +
      Quote(ext) + " -out " + Quote(files.cert));
  return files;
}

}  // namespace vorka_test
