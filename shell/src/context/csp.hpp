#pragma once
// The page's content security policy: six directives, connect-src built from the endpoints.
#include <span>
#include <string>
#include <vector>

#include "context/deployment.hpp"

namespace orbeline {

struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
};
using ContentSecurityPolicy = std::vector<CspDirective>;

ContentSecurityPolicy build_policy(const Endpoints& endpoints);

// "name src src; name src ..."
std::string policy_text(const ContentSecurityPolicy& policy);

// The policy sent with one HTML response: script hashes and script nonces join script-src, style
// nonces join style-src.
std::string html_policy(const ContentSecurityPolicy& policy, std::span<const std::string> script_hashes,
                        std::span<const std::string> style_nonces, std::span<const std::string> script_nonces = {});

// WebKit lets the policy's ws:// and wss:// sources on 127.0.0.1 (the local agent server, any port)
// admit http:// and https:// there too. These content rules (WebKit's content-blocker JSON) refuse
// every http(s) load from 127.0.0.1 except below the policy's own http(s) sources on it (endpoints
// moved to loopback).
std::string loopback_rules(const ContentSecurityPolicy& policy);

}  // namespace orbeline
