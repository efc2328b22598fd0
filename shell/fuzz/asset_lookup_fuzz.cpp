// The app scheme's request path to an embedded asset or none.
#include "context/assets.hpp"
#include "fuzz_target.hpp"

using namespace orbeline;

ORBELINE_FUZZ_TARGET(asset_lookup) {
  static UnpackedAssets assets(build_asset_table());
  const AssetTable& table = assets.table();
  const std::string_view path = fuzz::text_of(data, size);
  (void)percent_decode(path);
  if (auto asset = lookup_asset(assets, path)) {
    bool known = false;
    for (const auto& file : table.files) known = known || file.path == asset->key;
    fuzz::check(known, "an asset that is not in the table");
  }
  return 0;
}
