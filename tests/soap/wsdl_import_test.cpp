// Imports of the service description: depth-first search over loopback-served
// documents, no caching, cycles and endless servers cut off, and locations
// resolved so that a remote description never opens a local file.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "soap/errors.h"
#include "soap/wsdl.h"
#include "tests/support/wsdl_loopback.h"

namespace {

using soap::TWSDLItems;
using soap::TWSDLView;
using vorka_test::DescriptionServer;
using vorka_test::LoopbackLoader;

// Wraps body in a WSDL 1.1 definitions root that declares the wsdl, soap and tns prefixes and the
// target namespace urn:t, so every served document parses as a service description.
std::string Definitions(const std::string& body) {
  return "<wsdl:definitions xmlns:wsdl=\"http://schemas.xmlsoap.org/wsdl/\" "
         "xmlns:soap=\"http://schemas.xmlsoap.org/wsdl/soap/\" xmlns:tns=\"urn:t\" "
         "targetNamespace=\"urn:t\">" +
         body + "</wsdl:definitions>";
}
// The location is pasted in as written, without escaping, so tests can hand relative, absolute,
// odd-scheme or padded locations straight to the import resolver.
std::string Import(const std::string& location) {
  return "<wsdl:import namespace=\"urn:t\" location=\"" + location + "\"/>";
}
// A service port with its binding, answering with address and action.
std::string ServiceAt(const std::string& address) {
  // The soapAction is the address with "#action" appended. A lookup that reaches this document can
  // then be checked for both the port address and the action of SubmitDocument_0602, and the port
  // names binding tns:B.
  return "<wsdl:binding name=\"B\"><wsdl:operation name=\"SubmitDocument_0602\">"
         "<soap:operation soapAction=\"" +
         address +
         "#action\"/></wsdl:operation></wsdl:binding>"
         "<wsdl:service name=\"VORKA_0602\"><wsdl:port name=\"VORKA_0602Soap\" "
         "binding=\"tns:B\"><soap:address location=\"" +
         address + "\"/></wsdl:port></wsdl:service>";
}

// Serves a fixed set of documents by request target; everything else is 404.
struct Site {
  // Keys are request targets including any query, e.g. "/svc?wsdl". The handler reads the map on
  // every request, so a test may change an entry between lookups.
  std::map<std::string, std::string> docs;
  // docs is declared before server, so the map exists before the server can call the handler,
  // which reads it through the captured this.
  DescriptionServer server{[this](const std::string& target) -> std::optional<std::string> {
    auto it = docs.find(target);
    if (it == docs.end()) return std::nullopt;
    return it->second;
  }};
};

struct Client {
  // items owns the description and its loopback loader. view holds only the raw pointer set below,
  // so items must outlive every use of view.
  std::unique_ptr<TWSDLItems> items;
  TWSDLView view;
  // Fixes the service and port names to the ones ServiceAt writes, so Address() succeeds only when
  // a document built with ServiceAt is reached.
  explicit Client(const std::string& location)
      : items(std::make_unique<TWSDLItems>(location, std::make_unique<LoopbackLoader>())) {
    view.WSDL = items.get();
    view.Service = "VORKA_0602";
    view.Port = "VORKA_0602Soap";
  }
  // Each call is a separate lookup, and the tests count server requests per call.
  std::string Address() { return view.FindPortAddress(view.Service, view.Port); }
};

// /svc?wsdl imports parts/a.wsdl, which resolves against /svc to /parts/a.wsdl, and that file
// imports the absolute /deep/b.wsdl. The three lookups below (address, binding, soap action) each
// fetch both imports again, giving 3 requests each, while the root is fetched once.
TEST(Imports, AnImportOfAnImportIsSearchedAndReloadedByEveryLookup) {
  Site site;
  site.docs["/svc?wsdl"] = Definitions(Import("parts/a.wsdl"));
  site.docs["/parts/a.wsdl"] = Definitions(Import("/deep/b.wsdl"));
  site.docs["/deep/b.wsdl"] = Definitions(ServiceAt("http://127.0.0.1:1/b"));
  Client c(site.server.Url("/svc?wsdl"));

  EXPECT_EQ(c.Address(), "http://127.0.0.1:1/b");
  std::string binding = c.view.FindPortBinding(c.view.Service, c.view.Port);
  EXPECT_EQ(binding, "tns:B");
  EXPECT_EQ(c.view.FindOperationSoapAction(binding, "SubmitDocument_0602"),
            "http://127.0.0.1:1/b#action");

  EXPECT_EQ(site.server.Count("GET /svc?wsdl"), 1) << "the description itself is kept";
  EXPECT_EQ(site.server.Count("GET /parts/a.wsdl"), 3) << "imports are not kept";
  EXPECT_EQ(site.server.Count("GET /deep/b.wsdl"), 3);
}

// /main imports x and then z. The search follows x into its import y before it tries z and stops
// at y's address, so /z is never requested.
TEST(Imports, DepthFirstAndEndingAtTheFirstResult) {
  Site site;
  site.docs["/main"] = Definitions(Import("x") + Import("z"));
  site.docs["/x"] = Definitions(Import("y"));
  site.docs["/y"] = Definitions(ServiceAt("http://127.0.0.1:1/y"));
  site.docs["/z"] = Definitions(ServiceAt("http://127.0.0.1:1/z"));
  Client c(site.server.Url("/main"));
  EXPECT_EQ(c.Address(), "http://127.0.0.1:1/y");
  EXPECT_EQ(site.server.Requests(), (std::vector<std::string>{"GET /main", "GET /x", "GET /y"}));

  // With /y emptied, the next lookup walks x and y without a result and goes on to z. This also
  // shows that the imports were fetched again rather than kept.
  site.docs["/y"] = Definitions("");
  EXPECT_EQ(c.Address(), "http://127.0.0.1:1/z");
}

// The root's own port answers before any import is followed, so /never is not fetched.
TEST(Imports, TheDescriptionsOwnResultNeedsNoImport) {
  Site site;
  site.docs["/main"] = Definitions(Import("/never") + ServiceAt("http://127.0.0.1:1/own"));
  Client c(site.server.Url("/main"));
  EXPECT_EQ(c.Address(), "http://127.0.0.1:1/own");
  EXPECT_EQ(site.server.Count("GET /never"), 0);
}

// types.xsd has a schema root, not definitions, so its wsdl:import of /trap is not followed and
// the search moves on to real.wsdl.
TEST(Imports, DocumentsOtherThanDefinitionsArePassedOver) {
  Site site;
  site.docs["/main"] = Definitions(Import("types.xsd") + Import("real.wsdl"));
  site.docs["/types.xsd"] =
      "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
      "xmlns:wsdl=\"http://schemas.xmlsoap.org/wsdl/\">" +
      Import("/trap") + "</xs:schema>";
  site.docs["/real.wsdl"] = Definitions(ServiceAt("http://127.0.0.1:1/real"));
  Client c(site.server.Url("/main"));
  EXPECT_EQ(c.Address(), "http://127.0.0.1:1/real");
  EXPECT_EQ(site.server.Count("GET /trap"), 0);
}

// The 404 comes back as a soap::Exception with this exact text on each of two lookups. Each lookup
// retries the import, giving 2 requests, while the root stays loaded and is fetched once.
TEST(Imports, AFailedImportIsReportedAndTheDescriptionStaysLoaded) {
  Site site;
  site.docs["/main"] = Definitions(Import("gone.wsdl"));
  Client c(site.server.Url("/main"));
  std::string gone = site.server.Url("/gone.wsdl");
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      c.Address();
      ADD_FAILURE() << "no error";
    } catch (const soap::Exception& e) {
      EXPECT_EQ(e.Message(), "Unable to load WSDL File/Location: " + gone +
                                 ".  Error [Not Found (404) - '" + gone + "']");
    }
  }
  EXPECT_TRUE(c.items->Active());
  EXPECT_EQ(site.server.Count("GET /main"), 1);
  EXPECT_EQ(site.server.Count("GET /gone.wsdl"), 2);
}

// Seen from /a, the locations ../main, ./one.wsdl, /a/../a/one.wsdl and two.wsdl all normalise to
// URLs already visited. Each of the three documents is therefore fetched once, and the lookup ends
// empty because no document defines the service.
TEST(Imports, ACycleVisitsEachLocationOnce) {
  Site site;
  site.docs["/main"] = Definitions(Import("a/one.wsdl"));
  site.docs["/a/one.wsdl"] = Definitions(Import("../main") + Import("two.wsdl"));
  site.docs["/a/two.wsdl"] =
      Definitions(Import("./one.wsdl") + Import("/a/../a/one.wsdl") + Import("two.wsdl"));
  Client c(site.server.Url("/main"));
  EXPECT_EQ(c.Address(), "");
  EXPECT_EQ(site.server.Requests(),
            (std::vector<std::string>{"GET /main", "GET /a/one.wsdl", "GET /a/two.wsdl"}));
}

// A server that invents new import locations in every answer.
struct InventingSite {
  // Each answer holds fanOut imports named target + "/i", so locations never repeat and the cycle
  // check alone cannot end the walk.
  int fanOut;
  DescriptionServer server{[this](const std::string& target) -> std::optional<std::string> {
    std::string imports;
    for (int i = 0; i < fanOut; ++i) imports += Import(target + "/" + std::to_string(i));
    return Definitions(imports);
  }};
  explicit InventingSite(int n) : fanOut(n) {}
};

// With one import per answer, the chain is /gen, /gen/0, /gen/0/0 and so on. It stops after
// MaxImportDepth levels below the root, which makes 1 + MaxImportDepth requests, the last with
// MaxImportDepth "/0" segments.
TEST(Imports, AnEndlessChainIsCutOffAfterSixteenLevels) {
  InventingSite site(1);
  Client c(site.server.Url("/gen"));
  EXPECT_EQ(c.Address(), "");
  auto requests = site.server.Requests();
  ASSERT_EQ(requests.size(), 1u + TWSDLItems::MaxImportDepth);
  std::string deepest = "GET /gen";
  for (int level = 0; level < TWSDLItems::MaxImportDepth; ++level) deepest += "/0";
  EXPECT_EQ(requests.back(), deepest);
}

// With eight imports per answer the tree grows without end. The walk stops after
// MaxImportDocuments imported documents, giving one root request plus that limit.
TEST(Imports, AnEndlessFanIsCutOffAfterSixtyFourDocuments) {
  InventingSite site(8);
  Client c(site.server.Url("/fan"));
  EXPECT_EQ(c.Address(), "");
  EXPECT_EQ(site.server.Requests().size(), 1u + TWSDLItems::MaxImportDocuments);
  // The limit holds per lookup: the next one may load as many again.
  EXPECT_EQ(c.view.FindPortBinding("VORKA_0602", "VORKA_0602Soap"), "");
  // The second lookup adds another MaxImportDocuments requests, and the root is not fetched again.
  EXPECT_EQ(site.server.Requests().size(), 1u + 2 * TWSDLItems::MaxImportDocuments);
}

// A local file that a remote description must never reach.
struct LocalSecret {
  // The file holds a description whose port answers with an address ending in /secret. If it were
  // ever read, secret#action could surface in an error or as that address.
  std::string path = testing::TempDir() + "wsdl_import_secret.wsdl";
  // The constructor writes the file and the destructor deletes it, so each parameterised case gets
  // a fresh copy.
  LocalSecret() { std::ofstream(path) << Definitions(ServiceAt("http://127.0.0.1:1/secret")); }
  ~LocalSecret() { std::remove(path.c_str()); }
};

// An empty requested means the location must be refused before any request is made.
struct RemoteImportCase {
  const char* what;
  std::string location;   // "{secret}" stands for the local file's path
  std::string requested;  // what the server sees instead, when not refused
};

class RemoteImport : public testing::TestWithParam<RemoteImportCase> {};

TEST_P(RemoteImport, NeverOpensALocalFile) {
  LocalSecret secret;
  auto withSecret = [&](std::string text) {
    // Only the first "{secret}" is replaced; 8 is its length.
    if (auto at = text.find("{secret}"); at != std::string::npos) text.replace(at, 8, secret.path);
    return text;
  };
  std::string location = withSecret(GetParam().location);
  std::string requested = withSecret(GetParam().requested);
  Site site;
  // The import sits in /dir/main, so relative locations resolve against /dir/.
  site.docs["/dir/main"] = Definitions(Import(location));
  Client c(site.server.Url("/dir/main"));
  try {
    // Every case must fail. Refused locations raise the scheme error, and accepted ones reach the
    // server, which has no such document and answers 404.
    std::string address = c.Address();
    ADD_FAILURE() << "no error; address " << address;
  } catch (const soap::Exception& e) {
    std::string message = e.Message();
    // The action of the local file must not appear in any error text.
    EXPECT_EQ(message.find("secret#action"), std::string::npos);
    if (requested.empty()) {
      EXPECT_EQ(message, "Unable to load WSDL File/Location: " + location +
                             ".  Error [A description loaded over HTTP may import only http or "
                             "https locations]");
    } else {
      EXPECT_NE(message.find("Not Found (404)"), std::string::npos) << message;
    }
  }
  // An accepted location must reach the server exactly once, under its resolved target.
  if (!requested.empty()) {
    EXPECT_EQ(site.server.Count("GET " + requested), 1);
  }
}

// AbsolutePath treats the local file's path as a path on the description's host. DotDotPath climbs
// four levels from /dir/ past the root, stops at the root and gives /etc/x.wsdl. The last lambda
// names each case after its what field.
INSTANTIATE_TEST_SUITE_P(
    Locations, RemoteImport,
    testing::Values(RemoteImportCase{"FileUrl", "file://{secret}", ""},
                    RemoteImportCase{"FileUrlUpperCase", "FILE://{secret}", ""},
                    RemoteImportCase{"HttpWithoutSlashes", "http:{secret}", ""},
                    RemoteImportCase{"OtherScheme", "ftp://127.0.0.1/x.wsdl", ""},
                    RemoteImportCase{"DrivePath", "C:\\service\\x.wsdl", ""},
                    RemoteImportCase{"LeadingControlCharacters", "  file://{secret}", ""},
                    // Paths are resolved against the description's URL.
                    RemoteImportCase{"AbsolutePath", "{secret}", "{secret}"},
                    RemoteImportCase{"DotDotPath", "../../../../etc/x.wsdl", "/etc/x.wsdl"}),
    [](const testing::TestParamInfo<RemoteImportCase>& info) { return info.param.what; });

// The file is read from disk rather than over HTTP, so its imports are local files resolved
// against its own folder. VORKA_TEST_DATA_DIR is a compile-time definition.
TEST(Imports, ALocalDescriptionImportsLocalFilesRelativeToItself) {
  Client c(std::string(VORKA_TEST_DATA_DIR) + "/wsdl/import_local_main.wsdl");
  EXPECT_EQ(c.Address(), "http://127.0.0.1:8602/local/VORKA_0602");
  EXPECT_EQ(c.view.FindInputNamespace("tns:VORKA_0602Soap", "SubmitDocument_0602"),
            "urn:local-input");
  // The imported file imports the first one back: the walk still ends.
  EXPECT_EQ(c.view.FindPortAddress("VORKA_0602", "Absent"), "");
}

// With both names cleared the view has to pick the service and port itself, and imported files
// count when it picks the same pair the other tests use.
TEST(Imports, DefaultNamesCountImportedServices) {
  Client c(std::string(VORKA_TEST_DATA_DIR) + "/wsdl/import_local_main.wsdl");
  c.view.Service.clear();
  c.view.Port.clear();
  EXPECT_EQ(c.view.GetService(), "VORKA_0602");
  EXPECT_EQ(c.view.GetPort(), "VORKA_0602Soap");
}

struct ResolveCase {
  std::string base;
  std::string location;
  std::optional<std::string> resolved;
};

class ImportLocation : public testing::TestWithParam<ResolveCase> {};

// A nullopt result means the location is refused.
TEST_P(ImportLocation, Resolves) {
  EXPECT_EQ(soap::ResolveImportLocation(GetParam().base, GetParam().location), GetParam().resolved)
      << GetParam().base << " + " << GetParam().location;
}

// The last path segment is VORKA_0602.asmx and the query is ?wsdl.
const std::string kBase = "http://h:8602/VORKA_0602/VORKA_0602.asmx?wsdl";

// From the URL base, "types.wsdl" replaces the last segment and drops the query, while
// "?wsdl=wsdl1" keeps the path and replaces only the query. "../a/./b/../c.wsdl" goes from
// /VORKA_0602/ to /a/c.wsdl, fragments are dropped, and "//other:81/y" takes the base's scheme.
// Spaces are trimmed and the scheme is lowercased, but host case stays. An empty location gives
// the base, file: and slashless http: are refused, and backslashes count as ordinary characters.
INSTANTIATE_TEST_SUITE_P(
    Table, ImportLocation,
    testing::Values(ResolveCase{kBase, "types.wsdl", "http://h:8602/VORKA_0602/types.wsdl"},
                    ResolveCase{kBase, "?wsdl=wsdl1",
                                "http://h:8602/VORKA_0602/VORKA_0602.asmx?wsdl=wsdl1"},
                    ResolveCase{kBase, "../a/./b/../c.wsdl", "http://h:8602/a/c.wsdl"},
                    ResolveCase{kBase, "/x.wsdl#frag", "http://h:8602/x.wsdl"},
                    ResolveCase{kBase, "//other:81/y", "http://other:81/y"},
                    ResolveCase{kBase, " HTTPS://Other/z ", "https://Other/z"},
                    ResolveCase{kBase, "", "http://h:8602/VORKA_0602/VORKA_0602.asmx?wsdl"},
                    ResolveCase{"https://h", "a.wsdl", "https://h/a.wsdl"},
                    ResolveCase{kBase, "file:///etc/passwd", std::nullopt},
                    ResolveCase{kBase, "http:/etc/passwd", std::nullopt},
                    ResolveCase{kBase, "\\\\server\\share\\x.wsdl",
                                "http://h:8602/VORKA_0602/\\\\server\\share\\x.wsdl"},
                    // From a local file: files relative to its folder, URLs as written.
                    ResolveCase{"/srv/wsdl/main.wsdl", "parts/../b.wsdl", "/srv/wsdl/b.wsdl"},
                    ResolveCase{"/srv/wsdl/main.wsdl", "/etc/other.wsdl", "/etc/other.wsdl"},
                    ResolveCase{"/srv/wsdl/main.wsdl", "http://h/x", "http://h/x"},
                    ResolveCase{"main.wsdl", "b.wsdl", "b.wsdl"}));

}  // namespace
