/*
 * Turns a secret key into nested Java serialization streams and back. Sealing writes a
 * SecretKeySpec stream, encrypts it under the password, and wraps the ciphertext with its salt and
 * iteration count in a SealedObject stream. Reading has two stages: readSecretKey checks the outer
 * structure and keeps its bytes without a password, and unsealKey later parses them again,
 * decrypts, and reads the inner stream. JavaWriter and JavaReader are tied to the same fixed
 * layouts, so a change in one must be matched in the other.
 */
#include "pki/keystores/sealed_secret_key.h"

#include "core/ascii.h"
#include "core/byte_writer.h"
#include "crypto/cipher/pkcs5.h"
#include "crypto/random/quorvan_rand.h"
#include "pki/asn1/asn_reader.h"
#include "pki/asn1/der_writer.h"
#include "pki/keys/password_encryption.h"

namespace quorvan {
namespace {

// The Java Object Serialization Stream Protocol.
constexpr uint16_t streamMagic = 0xACED;
constexpr uint16_t streamVersion = 5;
// Class descriptors, strings, objects and arrays are numbered from here in the order they appear
// in a stream.
constexpr uint32_t firstHandle = 0x7E0000;
constexpr uint8_t serializable = 0x02;

enum Code : uint8_t {
  Null = 0x70,
  Reference = 0x71,
  ClassDescriptor = 0x72,
  Object = 0x73,
  String = 0x74,
  Array = 0x75,
  EndBlockData = 0x78,
};

struct JavaClass {
  std::string_view name;
  uint64_t serialVersionUid;
  uint16_t fieldCount;
};

// Java refuses a class whose serialVersionUID differs from its own. The last number counts the
// fields a class declares itself, so the subclass has 0 and its four inherited ones belong to
// SealedObject.
constexpr JavaClass keyProtector{"com.sun.crypto.provider.SealedObjectForKeyProtector", 0xCD57CA59E730BB53,
                                 0};
constexpr JavaClass sealedObject{"javax.crypto.SealedObject", 0x3E363DA6C3B75470, 4};
constexpr JavaClass secretKeySpec{"javax.crypto.spec.SecretKeySpec", 0x5B470B66E230614D, 2};
constexpr JavaClass byteArray{"[B", 0xACF317F8060854E0, 0};
constexpr std::string_view stringType = "Ljava/lang/String;";

constexpr std::string_view sealAlgorithm = "PBEWithMD5AndTripleDES";
constexpr size_t saltSize = 8;
constexpr int sealIterations = 20;

class JavaWriter : public ByteWriter {
public:
  explicit JavaWriter(DataBuffer& out) : ByteWriter{out} { u16(streamMagic).u16(streamVersion).u8(Object); }

  // Stops after the field count: the caller must add exactly that many fields and close the
  // descriptor, whereas the reader's method of this name consumes all of that itself.
  void classDescriptor(const JavaClass& type) {
    u8(ClassDescriptor)
        .prefixed16(asBytes(type.name))
        .u64(type.serialVersionUid)
        .u8(serializable)
        .u16(type.fieldCount);
  }

  // Leaves the entry unfinished: its type must follow, as a string or a reference.
  JavaWriter& field(char typeCode, std::string_view name) {
    u8(typeCode).prefixed16(asBytes(name));
    return *this;
  }

  void string(std::string_view text) { u8(String).prefixed16(asBytes(text)); }
  // For example, reference(2) gives 71 00 7E 00 02.
  void reference(uint32_t handle) { u8(Reference).u32(firstHandle + handle); }
  // Ends the class annotations, then states that there is no further superclass.
  void endClasses() { u8(EndBlockData).u8(Null); }

  void firstByteArray(ByteView bytes) {
    u8(Array);
    classDescriptor(byteArray);
    endClasses();
    prefixed32(bytes);
  }
};

// Checks the structure, and passes over names and version ids, in which providers differ.
class JavaReader {
public:
  JavaReader(ByteReader& in, LogBase& log) : m_in{in} {
    if (m_in.u16() != streamMagic) {
      log.logError("Stream magic for Java serialized object not correct.");
      m_in.fail();
    }
    m_in.u16();
    expect(Object);
  }

  void expect(uint8_t code) {
    if (m_in.u8() != code) m_in.fail();
  }

  void classDescriptor(const JavaClass& type) {
    expect(ClassDescriptor);
    m_in.prefixed16();
    m_in.u64();
    expect(serializable);
    if (m_in.u16() != type.fieldCount) m_in.fail();

    for (int i = 0; i < type.fieldCount; ++i) {
      m_in.u8();
      m_in.prefixed16();
      // The type is spelled out on first use and may be a reference afterwards.
      if (!skipReference()) string();
    }
    expect(EndBlockData);
  }

  std::string_view string() {
    expect(String);
    return asText(m_in.prefixed16());
  }

  ByteView bytes() {
    expect(Array);
    if (!skipReference()) {
      classDescriptor(byteArray);
      expect(Null);
    }
    return m_in.prefixed32();
  }

private:
  // Steps over the code and the four-byte handle, 5 bytes in all, without resolving the handle.
  bool skipReference() {
    if (m_in.peek() != Reference) return false;
    m_in.skip(1 + sizeof firstHandle);
    return true;
  }

  ByteReader& m_in;
};

struct SealedFields {
  ByteView parameters;
  ByteView encrypted;
};

SealedFields readSealedObject(ByteReader& in, LogBase& log) {
  JavaReader java{in, log};
  java.classDescriptor(keyProtector);
  java.classDescriptor(sealedObject);
  java.expect(Null);

  // Braces evaluate from left to right, so the parameters are read before the ciphertext, as they
  // lie in the stream.
  const SealedFields fields{java.bytes(), java.bytes()};
  // The two algorithm names go unused, but must be consumed so that the reader stops exactly at
  // the end of the object.
  java.string();
  java.string();
  return fields;
}

// The handles depend on the order of writing: 0 and 1 are the two class descriptors, 2 the string
// "[B", 3 the string type, 4 the object itself, and 5 the descriptor inside the first byte array.
// Adding or moving an item before a reference shifts these numbers.
DataBuffer writeSealedObject(const SealedFields& fields) {
  // The places of three earlier items in the stream.
  constexpr uint32_t byteArrayTypeHandle = 2, stringTypeHandle = 3, byteArrayClassHandle = 5;

  DataBuffer stream;
  JavaWriter java{stream};
  java.classDescriptor(keyProtector);
  // No Null here, because the superclass descriptor comes next.
  java.u8(EndBlockData);
  java.classDescriptor(sealedObject);
  java.field('[', "encodedParams").string(byteArray.name);
  java.field('[', "encryptedContent").reference(byteArrayTypeHandle);
  java.field('L', "paramsAlg").string(stringType);
  java.field('L', "sealAlg").reference(stringTypeHandle);
  java.endClasses();

  java.firstByteArray(fields.parameters);
  java.u8(Array);
  java.reference(byteArrayClassHandle);
  java.prefixed32(fields.encrypted);
  // Spelled out both times, since readSealedObject accepts no reference in these places.
  java.string(sealAlgorithm);
  java.string(sealAlgorithm);
  return stream;
}

std::optional<DataBuffer> writeSecretKeySpec(const SecretKey& key, LogBase& log) {
  DataBuffer stream = DataBuffer::secure();
  JavaWriter java{stream};
  java.classDescriptor(secretKeySpec);
  java.field('L', "algorithm").string(stringType);
  java.field('[', "key").string(byteArray.name);
  java.endClasses();

  java.string(trimmed(key.algorithm));
  java.firstByteArray(key.bytes);
  // The name has a 16-bit length, so it can take at most 65535 bytes.
  if (!java.ok()) return log.fail("The name of the algorithm is too long.");
  return stream;
}

std::optional<SecretKey> readSecretKeySpec(ByteView stream, LogBase& log) {
  ByteReader in{stream};
  JavaReader java{in, log};
  java.classDescriptor(secretKeySpec);
  java.expect(Null);

  SecretKey key{std::string{java.string()}};
  key.bytes.append(java.bytes());
  if (!in.ok()) return std::nullopt;

  log.logData("algorithm", key.algorithm);
  return key;
}

}  // namespace

std::optional<SealedSecretKey> SealedSecretKey::sealKey(const SecretKey& key, std::string_view password,
                                                        LogBase& log) {
  LogContextExitor context{log, "sealKey"};
  const std::optional<DataBuffer> plain = writeSecretKeySpec(key, log);
  DataBuffer salt;
  if (!plain || !QuorvanRand::appendRandomBytes(saltSize, salt, log)) return std::nullopt;

  const auto encrypted =
      Pkcs5::PBEWithMD5AndTripleDES(CipherDirection::Encrypt, password, salt, sealIterations, *plain, log);
  if (!encrypted) return std::nullopt;

  DerWriter parameters;
  // With 8 bytes of salt and 20 iterations this is 30 0D 04 08, the salt, then 02 01 14: 15 bytes.
  parameters.sequence([&] { parameters.octets(salt.view()).integer(sealIterations); });
  SealedSecretKey sealed;
  sealed.m_serialized = writeSealedObject({parameters.bytes(), *encrypted});
  return sealed;
}

std::optional<SealedSecretKey> SealedSecretKey::readSecretKey(ByteReader& in, LogBase& log) {
  const ByteView start = in.peekRest();
  readSealedObject(in, log);
  if (!in.ok()) return std::nullopt;

  SealedSecretKey sealed;
  // Keeps just what the parse consumed: with 500 bytes at the start and 120 remaining, the first
  // 380. The caller's reader is left at whatever follows the object.
  sealed.m_serialized.append(start.first(start.size() - in.remaining()));
  return sealed;
}

std::optional<SecretKey> SealedSecretKey::unsealKey(std::string_view password, LogBase& log) const {
  LogContextExitor context{log, "unsealKey"};
  ByteReader in{m_serialized};
  const SealedFields fields = readSealedObject(in, log);

  AsnReader parameters = AsnReader{fields.parameters}.sequence();
  const ByteView salt = parameters.octets();
  const uint32_t iterations = parameters.u32();
  if (!parameters.check(log) || salt.size() != saltSize) return std::nullopt;
  // The count comes from the stream, not from sealIterations, so it is checked before any work is
  // spent on it.
  if (iterations == 0 || !checkIterationCount(iterations, log)) return log.fail("invalid iterationCount");

  auto plain = Pkcs5::PBEWithMD5AndTripleDES(CipherDirection::Decrypt, password, salt, iterations,
                                             fields.encrypted, log);
  if (!plain) return std::nullopt;
  plain->setSecure();
  // Decrypted bytes must still parse as a SecretKeySpec, which also turns down garbage from a
  // wrong password.
  return readSecretKeySpec(*plain, log);
}

}  // namespace quorvan
