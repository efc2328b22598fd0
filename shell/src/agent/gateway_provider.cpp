/*
 * Registers the gateway as the model provider in config.toml, with a command that prints the
 * stored token. The paths and base address are worked out first, then the tree is changed inside
 * one locked edit. Failures are logged and not returned, so a caller carries on with whatever
 * configuration is there.
 */
#include "agent/gateway_provider.hpp"

#include "agent/config_toml.hpp"
#include "auth/session_store.hpp"
#include "auth/sign_in.hpp"
#include "lib/run_log.hpp"
#include "store/data_root.hpp"

namespace orbeline {

std::string gateway_base_url(std::string_view api_base) {
  while (api_base.ends_with('/')) api_base.remove_suffix(1);
  return std::string(api_base) + "/v1";
}

void apply_gateway_provider(toml::table& root, std::string_view api_base, const std::filesystem::path& token_path,
                            const std::filesystem::path& data_root) {
  if (!root.contains("trading")) root.insert("trading", toml::table{});
  // A "trading" key that holds something other than a table is left as it is. The provider is set
  // on every run, while a model already present is kept.
  if (auto* trading = root["trading"].as_table()) {
    trading->insert_or_assign("model_provider", std::string(kGatewayProviderId));
    if (!trading->contains("model")) trading->insert("model", std::string(kDefaultGatewayModel));
  }
  // The agent server runs the command in `cwd` and reads the token from what it prints.
  toml::table auth{
      {"command", "cat"},
      {"args", toml::array{token_path.string()}},
      {"timeout_ms", 8000},
      {"refresh_interval_ms", 600000},
      {"cwd", data_root.string()},
  };
  toml::table provider{
      {"name", "Orbeline Gateway"},
      {"base_url", gateway_base_url(api_base)},
      {"wire_api", "responses"},
      {"requires_openai_auth", false},
      {"auth", std::move(auth)},
  };
  if (!root.contains("model_providers")) root.insert("model_providers", toml::table{});
  // The gateway's entry is replaced whole, so extra keys in it are lost; other providers stay.
  if (auto* providers = root["model_providers"].as_table())
    providers->insert_or_assign(std::string(kGatewayProviderId), std::move(provider));
}

void write_gateway_provider() {
  try {
    const auto api_base = auth_config().api_base;
    // Made absolute because the command runs in the data root, where a relative path could resolve
    // differently.
    const auto token_path = std::filesystem::absolute(gateway_token_path());
    const auto root_dir = data_root();
    auto written = edit_config_toml([&](toml::table& root) -> std::expected<void, std::string> {
      apply_gateway_provider(root, api_base, token_path, root_dir);
      return {};
    });
    if (!written) log_line("[gateway] failed to write config: " + written.error());
  } catch (const std::exception& e) {
    log_line(std::string("[gateway] failed to write config: ") + e.what());
  }
}

}  // namespace orbeline
