// Entry point of the wuv-server program.
#include "wuv_server/build_info.hpp"

#include <CLI/CLI.hpp>
#include <fmt/core.h>

int main(int argc, char** argv) {
  CLI::App app{"The WUV Database", "wuv-server"};
  bool short_version = false;
  bool long_version = false;
  app.add_flag("-V", short_version, "Print version");
  app.add_flag("--version", long_version, "Print version and commit hash");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return 2;
  }

  if (short_version || long_version) {
    fmt::print("wuv-server {}\n", wuv_server::build_info::version);
    if (long_version) fmt::print("Commit hash: {}\n", wuv_server::build_info::commit_hash);
    return 0;
  }
  fmt::print(stderr, "wuv-server: serving is not built yet; use -V or --version\n");
  return 2;
}
