/*
 * Verifies a minisign signature file against a configured public key with libsodium. The key and
 * signature are Base64-decoded and checked for algorithm tag and matching key id. Next, the
 * BLAKE2b-512 hash of the data is checked against the Ed25519 signature. Finally, the global
 * signature binds the trusted comment to that signature. trustedCommentField reads name:value
 * pairs from the comment returned on success.
 */
#include "lib/host/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace mirevo::host {

namespace {

// Both decoded blobs start with a 2-byte algorithm tag and this 8-byte key id, followed by the key
// or the signature.
constexpr std::size_t kKeyIdBytes = 8;
constexpr std::size_t kPublicKeyBytes = 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES;  // 42
constexpr std::size_t kSignatureBytes = 2 + kKeyIdBytes + crypto_sign_BYTES;           // 74
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Splits on '\n' and drops one trailing '\r'. A final newline adds no empty line, so "a\nb\n"
// gives two lines while "a\n\nb" gives three.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

MinisignResult failure(std::string text) {
  return {false, {}, std::move(text)};
}

}  // namespace

std::optional<std::string> decodeBase64(std::string_view text) {
  if (sodium_init() < 0) return std::nullopt;
  // Upper bound of the decoded size: every 4 Base64 characters give at most 3 bytes, plus 3 spare
  // bytes for an unpadded tail.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // CR and LF inside the input are skipped. Requiring end to reach the last character rejects any
  // trailing characters where the decoder stopped.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), "\r\n", &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

std::optional<std::string> trustedCommentField(std::string_view comment, std::string_view name) {
  while (!comment.empty()) {
    auto tab = comment.find('\t');
    std::string_view field = comment.substr(0, tab);
    // The name must be followed directly by ':', so "version" does not match a "versions:…" field.
    // The first matching field wins, and a field of just "version:" yields an empty value.
    if (field.size() > name.size() && field.substr(0, name.size()) == name &&
        field[name.size()] == ':') {
      return std::string(field.substr(name.size() + 1));
    }
    if (tab == std::string_view::npos) break;
    comment.remove_prefix(tab + 1);
  }
  return std::nullopt;
}

MinisignResult verifyMinisign(std::string_view publicKeyBase64, std::string_view signatureFile,
                              std::string_view data) {
  if (sodium_init() < 0) return failure("No se pudo iniciar la biblioteca criptográfica");

  // The configured key is Base64 of the whole two-line key file, and its second line is itself
  // Base64 of the 42-byte key.
  auto keyFile = decodeBase64(publicKeyBase64);
  std::optional<std::string> key;
  if (keyFile) {
    auto keyLines = lines(*keyFile);
    if (keyLines.size() >= 2) key = decodeBase64(keyLines[1]);
  }
  if (!key || key->size() != kPublicKeyBytes || key->compare(0, 2, "Ed") != 0) {
    return failure("La clave pública de actualización configurada no es válida");
  }

  auto sigLines = lines(signatureFile);
  // sigLines[1] holds the signature, sigLines[2] the trusted comment and sigLines[3] the global
  // signature; sigLines[0] is not inspected.
  if (sigLines.size() < 4 || sigLines[2].substr(0, kTrustedPrefix.size()) != kTrustedPrefix) {
    return failure("La firma de la actualización está mal formada");
  }
  auto sig = decodeBase64(sigLines[1]);
  auto global = decodeBase64(sigLines[3]);
  if (!sig || sig->size() != kSignatureBytes || !global || global->size() != crypto_sign_BYTES) {
    return failure("La firma de la actualización está mal formada");
  }
  if (sig->compare(0, 2, "ED") != 0) {
    // "Ed" signs the raw file; only the prehashed form is accepted.
    return failure("La firma de la actualización usa un algoritmo que no se acepta");
  }
  // Key ids are compared before any cryptography, so a signature made with a different key gets
  // its own message.
  if (std::memcmp(sig->data() + 2, key->data() + 2, kKeyIdBytes) != 0) {
    return failure("La actualización está firmada con otra clave");
  }
  const auto* pk = reinterpret_cast<const unsigned char*>(key->data() + 2 + kKeyIdBytes);
  const auto* signature = reinterpret_cast<const unsigned char*>(sig->data() + 2 + kKeyIdBytes);

  unsigned char hash[crypto_generichash_BYTES_MAX];
  static_assert(crypto_generichash_BYTES_MAX == 64);
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()),
                     data.size(), nullptr, 0);
  if (crypto_sign_verify_detached(signature, hash, sizeof hash, pk) != 0) {
    return failure("La firma de la actualización no es válida");
  }

  std::string_view trusted = sigLines[2].substr(kTrustedPrefix.size());
  // The global signature covers the 64 signature bytes followed by the trusted comment text, so
  // the comment cannot be moved onto another valid signature.
  std::string signedText(reinterpret_cast<const char*>(signature), crypto_sign_BYTES);
  signedText.append(trusted);
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signedText.data()),
                                  signedText.size(), pk) != 0) {
    return failure("El comentario de confianza de la firma no es válido");
  }
  return {true, std::string(trusted), {}};
}

}  // namespace mirevo::host
