#pragma once
// The model-provider entry in config.toml through which the local agent server reaches the
// backend's model gateway, and the [trading] keys that point at it.
#include <filesystem>
#include <string>
#include <string_view>

#include <toml++/toml.h>

namespace orbeline {

inline constexpr std::string_view kGatewayProviderId = "orbeline-gateway";
inline constexpr std::string_view kDefaultGatewayModel = "gemini-2.5-pro";

// The API base without trailing "/" followed by "/v1".
std::string gateway_base_url(std::string_view api_base);

// The edit on a parsed config.toml: [trading].model_provider, a default model, and the provider
// entry replaced whole. A `trading` or `model_providers` that is not a table is left alone.
void apply_gateway_provider(toml::table& root, std::string_view api_base, const std::filesystem::path& token_path,
                            const std::filesystem::path& data_root);

// Applies the edit to config.toml under its lock. Never fails towards the caller: a file that cannot
// be read, parsed or written is left as it was and logged as "[gateway] failed to write config: …".
void write_gateway_provider();

}  // namespace orbeline
