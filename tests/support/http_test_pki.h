#pragma once
// A throw-away certificate authority for the HTTPS tests, made with the
// openssl command when the tests run, removed again when destroyed.
#include <string>

namespace vorka_test {

class TestPki {
 public:
  enum class Leaf {
    Trusted,             // for 127.0.0.1 and localhost, signed by the test authority
    UntrustedAuthority,  // for 127.0.0.1, signed by an authority nobody trusts
    WrongHost,           // signed by the test authority, for another host name
    Expired,             // for 127.0.0.1, signed by the test authority, past its end date
  };
  struct Files {
    std::string cert;
    std::string key;
  };

  TestPki();
  ~TestPki();
  TestPki(const TestPki&) = delete;
  TestPki& operator=(const TestPki&) = delete;

  // The PEM file of the test authority, to be trusted by the client.
  const std::string& AuthorityFile() const { return caCert_; }
  // Makes (once) and returns the certificate and key of the given kind.
  Files Make(Leaf kind);

 private:
  void Run(const std::string& command) const;
  std::string dir_;
  std::string caCert_, caKey_, otherCert_, otherKey_;
};

const char* LeafName(TestPki::Leaf kind);

}  // namespace vorka_test
