// brovik-example <daemon-url> <site-url> <output-dir>
//
// Opens a tab, signs in on <site-url>/login.html as "ada", checks the greeting, prints the
// orders table one row per line (cells separated by tabs), saves a PNG of the summary section as
// <output-dir>/summary.png and closes the tab. Exits 0 on success; on any failure it says what
// failed on standard error and exits 1.
#include <brovik/client.h>

#include <charconv>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

namespace {

using namespace std::chrono_literals;
namespace bc = brovik::client;

struct Address {
  std::string host;
  int port = 0;
};

// "http://host:port" (a trailing slash allowed; an IPv6 host in brackets).
bool parseDaemonURL(std::string_view url, Address& out) {
  if (!url.starts_with("http://")) return false;
  url.remove_prefix(7);
  if (url.ends_with('/')) url.remove_suffix(1);
  const auto colon = url.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const auto port = url.substr(colon + 1);
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), out.port);
  if (ec != std::errc() || end != port.data() + port.size() || out.port <= 0) return false;
  out.host = std::string(url.substr(0, colon));
  return true;
}

int fail(std::string_view what, const bc::Error& error) {
  std::cerr << "brovik-example: " << what << ": " << error.message << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: brovik-example <daemon-url> <site-url> <output-dir>\n";
    return 2;
  }
  Address daemon;
  if (!parseDaemonURL(argv[1], daemon)) {
    std::cerr << "brovik-example: not a daemon URL like http://127.0.0.1:8989: " << argv[1] << "\n";
    return 2;
  }
  std::string site = argv[2];
  if (site.ends_with('/')) site.pop_back();
  const auto output = std::filesystem::absolute(argv[3]) / "summary.png";

  const auto client = bc::NewClient(daemon.host, daemon.port);
  auto tab = client.NewTab({.timeout = 10s});  // closed again when `tab` goes out of scope
  if (!tab) return fail("open a tab", tab.error());
  const std::string& id = tab->id();

  if (auto loaded = client.LoadURL(id, site + "/login.html", 10); !loaded)
    return fail("load the login page", loaded.error());
  if (auto filled = client.FillForm(id, "input[name=username]", "ada"); !filled)
    return fail("fill in the user name", filled.error());
  if (auto filled = client.FillForm(id, "input[name=password]", "secret"); !filled)
    return fail("fill in the password", filled.error());
  if (auto clicked = client.ClickElement(id, "#sign-in"); !clicked)
    return fail("click Sign in", clicked.error());

  // The welcome page: waiting for its greeting also waits for the navigation to finish.
  auto greeting = client.GetElement(id, "#greeting", {.selectionTimeout = 10s});
  if (!greeting) return fail("wait for the welcome page", greeting.error());
  auto text = client.ExtractText(id, "#greeting");
  if (!text) return fail("read the greeting", text.error());
  if (text->text.find("Signed in as ada") == std::string::npos) {
    std::cerr << "brovik-example: unexpected greeting: " << text->text << "\n";
    return 1;
  }

  auto orders = client.ExtractTable(id, "#orders", {.includeHeaders = true});
  if (!orders) return fail("extract the orders table", orders.error());
  if (orders->rows.empty()) {
    std::cerr << "brovik-example: the orders table has no rows\n";
    return 1;
  }
  for (const auto& row : orders->rows) {
    for (std::size_t i = 0; i < row.size(); ++i) std::cout << (i ? "\t" : "") << row[i];
    std::cout << "\n";
  }

  // The daemon writes the file on its own host; Download brings it here.
  const std::string shotOnDaemon = "/tmp/brovik-example-summary.png";
  if (auto shot = client.ScreenshotElement(id, "#summary", shotOnDaemon); !shot)
    return fail("screenshot the summary", shot.error());
  if (auto fetched = client.Download(shotOnDaemon, output); !fetched)
    return fail("download the screenshot", fetched.error());

  if (auto closed = tab->Close(); !closed) return fail("close the tab", closed.error());
  std::cerr << "brovik-example: saved " << output.string() << "\n";
  return 0;
}
