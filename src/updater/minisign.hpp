#pragma once
// Checks a minisign signature (Ed25519, over the bytes or over their BLAKE2b-512 digest, plus
// the global signature over the trusted comment) against a minisign public key.
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace talven::updater {

// `pubkey_base64` is the Base64 of a public-key file (comment line and key line);
// `signature_base64` the Base64 of a .minisig file. Gives the trusted comment, which the
// signature covers, without its "trusted comment: " prefix.
Result<std::string> verify_minisign(std::string_view data, std::string_view signature_base64,
                                    std::string_view pubkey_base64);

// Base64 (standard alphabet, padding optional, surrounding whitespace ignored).
Result<std::string> decode_base64(std::string_view text);

}  // namespace talven::updater
