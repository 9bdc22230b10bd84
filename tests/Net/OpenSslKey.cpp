// The OpenSSL signer of the net tests (its headers stay out of every other source file).
#define ZORVIK_OPENSSL_KEY_IMPL
#include "support/OpenSslKey.h"
