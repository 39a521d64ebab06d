/*
 * Generates throwaway certificates on first use by running the openssl command line, and exposes
 * their file paths. Get builds one shared instance whose constructor makes a temporary folder,
 * creates two self-signed roots, then issues leaf certificates from them; the destructor deletes
 * the folder at program exit. Ok and Error report whether every command succeeded.
 */
#pragma once
// Certificates made for the tests with the openssl command line, once per test program,
// in a temporary folder removed at exit: two unrelated roots, a server certificate for
// 127.0.0.1 signed by the first, one for another host name, and client certificates
// signed by each root.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace lork {

struct TTestCertificates {
  bool Ok = false;
  std::string Error;
  std::string Dir;
  std::string RootCrt, OtherRootCrt;
  std::string ServerCrt, ServerKey;           // CN 127.0.0.1, SAN IP:127.0.0.1 DNS:localhost; by RootCrt
  std::string WrongNameCrt, WrongNameKey;     // CN other.invalid; by RootCrt
  std::string ClientCrt, ClientKey;           // by RootCrt
  std::string OtherClientCrt, OtherClientKey; // by OtherRootCrt

  // A function-local static: built on the first call, then shared by every test of the program,
  // and destroyed at exit, which removes the folder.
  static const TTestCertificates& Get() {
    static TTestCertificates c;
    return c;
  }
  TTestCertificates(const TTestCertificates&) = delete;
  TTestCertificates& operator=(const TTestCertificates&) = delete;

  ~TTestCertificates() {
    // Dir stays empty when mkdtemp failed, so nothing is removed then; the error code form keeps
    // removal failures from throwing in a destructor.
    if (!Dir.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(Dir, ec);
    }
  }

private:
  static bool Run(const std::string& aCommand, std::string& aError) {
    // Output is discarded; only a nonzero exit status counts as failure, and Error keeps the
    // command without the redirection.
    std::string cmd = aCommand + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) {
      aError = "failed: " + aCommand;
      return false;
    }
    return true;
  }

  TTestCertificates() {
    TTestCertificates& c = *this;
    // mkdtemp replaces the XXXXXX in this writable buffer, so tmpl names the created folder
    // afterwards.
    char tmpl[] = "/tmp/lork-certs-XXXXXX";
    if (!::mkdtemp(tmpl)) {
      c.Error = "mkdtemp failed";
      return;
    }
    c.Dir = tmpl;
    auto f = [&](const char* aName) { return c.Dir + "/" + aName; };
    const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    auto root = [&](const char* aName, const char* aCN) {
      return Run("openssl req -x509 " + key + " -keyout " + f(aName) + ".key -out " + f(aName) + ".crt -days 2" +
                     " -subj '/CN=" + aCN + "' -addext basicConstraints=critical,CA:TRUE" +
                     " -addext keyUsage=critical,keyCertSign,cRLSign",
                 c.Error);
    };
    auto leaf = [&](const char* aName, const char* aCN, const char* aRoot, const char* aSAN) {
      std::string ext = f(aName) + ".ext";
      // The extension file gets a subjectAltName line only when aSAN has a first character, so
      // client leaves carry basicConstraints alone.
      std::ofstream(ext) << "basicConstraints=CA:FALSE\n" << (aSAN[0] ? std::string("subjectAltName=") + aSAN + "\n" : "");
      return Run("openssl req " + key + " -keyout " + f(aName) + ".key -out " + f(aName) + ".csr -subj '/CN=" + aCN + "'",
                 c.Error) &&
             Run("openssl x509 -req -in " + f(aName) + ".csr -CA " + f(aRoot) + ".crt -CAkey " + f(aRoot) +
                     ".key -CAcreateserial -out " + f(aName) + ".crt -days 2 -extfile " + ext,
                 c.Error);
    };
    // The && chain stops at the first failing command, leaving its text in Error; roots come first
    // because each leaf is signed with its root's key and certificate.
    c.Ok = root("root", "LORK Test Root") && root("other", "Unrelated Root") &&
           leaf("server", "127.0.0.1", "root", "IP:127.0.0.1,DNS:localhost") &&
           leaf("wrongname", "other.invalid", "root", "DNS:other.invalid") &&
           leaf("client", "LORK Test Client", "root", "") && leaf("otherclient", "Other Client", "other", "");
    // The paths are filled in even when Ok is false, so callers must check Ok before using them.
    c.RootCrt = f("root.crt");
    c.OtherRootCrt = f("other.crt");
    c.ServerCrt = f("server.crt");
    c.ServerKey = f("server.key");
    c.WrongNameCrt = f("wrongname.crt");
    c.WrongNameKey = f("wrongname.key");
    c.ClientCrt = f("client.crt");
    c.ClientKey = f("client.key");
    c.OtherClientCrt = f("otherclient.crt");
    c.OtherClientKey = f("otherclient.key");
  }
};

} // namespace lork
