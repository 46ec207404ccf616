// A peer of the filter configuration service: sends one save (the compiled
// state given as argument, switched on) and prints "saved" or the error.
//
//   filter_config_save_peer SOCKET COMPILED_STATE
#include <cstdio>
#include <string>

#include "platform/filter_config/filter_config_service_client.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SOCKET COMPILED_STATE\n", argv[0]);
    return 2;
  }
  vantorell::mac::FilterConfigurationSave save;
  save.state.enabled = true;
  save.state.provider = vantorell::mac::FilterProviderFields{};
  save.vendor["compiled_state"] = {true, argv[2]};
  std::string error;
  if (!vantorell::mac::SaveThroughFilterConfigService(argv[1], save, &error)) {
    std::printf("%s\n", error.c_str());
    return 1;
  }
  std::printf("saved\n");
  return 0;
}
