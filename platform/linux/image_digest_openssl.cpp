// The image's SHA-256 on Linux: OpenSSL's libcrypto, linked statically (its SHA-256
// alone, with the library's own processor-specific code) so that the program still
// needs nothing but the C library. The digest functions used here are the ones that
// need no configuration, provider or heap: a static program must not read an
// openssl.cnf of whatever system it runs on.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include "platform/shell.h"

static_assert(SHA256_DIGEST_LENGTH == kImageDigestSize, "SHA-256 digests are 32 bytes");

bool ShellImageDigest(const uint8_t* data, uint32_t size, uint8_t* digest) {
    SHA256_CTX context;
    if (SHA256_Init(&context) != 1)
        return false;
    if (SHA256_Update(&context, data, size) != 1)
        return false;
    return SHA256_Final(digest, &context) == 1;
}
