#pragma once

#include "crypto/cipher/aes.h"

// The operations of _qvCryptAes2 on the CPU's AES instructions, which also take the same time for every key.
namespace quorvan::aesNi {

uint32_t subWord(uint32_t word);
void invMixColumns(uint32_t* columns);

void ecbEncrypt(const AesRoundKeys& schedule, const uint8_t* in, uint8_t* out, size_t count);
void ecbDecrypt(const AesRoundKeys& schedule, const uint8_t* in, uint8_t* out, size_t count);
void cbcEncrypt(const AesRoundKeys& schedule, CipherBlock& chain, const uint8_t* in, uint8_t* out,
                size_t count);
void cbcDecrypt(const AesRoundKeys& schedule, CipherBlock& chain, const uint8_t* in, uint8_t* out,
                size_t count);
void ctrXor(const AesRoundKeys& schedule, CipherBlock& counter, const uint8_t* in, uint8_t* out,
            size_t count);

}  // namespace quorvan::aesNi
