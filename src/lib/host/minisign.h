#pragma once

// Verification of minisign signatures (Ed25519 over the BLAKE2b-512 hash of the file, plus the
// global signature over the trusted comment). Legacy signatures of the raw file are refused.

#include <optional>
#include <string>
#include <string_view>

namespace mirevo::host {

struct MinisignResult {
  bool ok = false;
  std::string trustedComment;  // set when ok
  std::string error;           // Spanish, set when not ok
};

// `publicKeyBase64`: the two-line public key file, Base64-encoded again (the configured form).
// `signatureFile`: the four-line signature file.
MinisignResult verifyMinisign(std::string_view publicKeyBase64, std::string_view signatureFile,
                              std::string_view data);

// The value of `name` in a trusted comment of tab-separated name:value pairs.
std::optional<std::string> trustedCommentField(std::string_view comment, std::string_view name);

// Plain Base64 (RFC 4648, padded); nullopt on malformed input.
std::optional<std::string> decodeBase64(std::string_view text);

}  // namespace mirevo::host
