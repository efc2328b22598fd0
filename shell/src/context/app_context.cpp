#include "context/app_context.hpp"

namespace orbeline {

AppContext build_app_context(const AssetTable& assets) {
  AppContext ctx;
  ctx.assets = assets;
  return ctx;
}

}  // namespace orbeline
