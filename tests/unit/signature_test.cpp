#include <gtest/gtest.h>

#include "signing.h"
#include "update/signature.h"
#include "world.h"

namespace rz {
namespace {

// Made once per test binary: RSA key generation takes a while.
struct Keys {
    std::string mine, minePublic, otherPublic, shortPublic, unused;
    Keys() {
        MakeKeyPair(2048, mine, minePublic);
        MakeKeyPair(2048, unused, otherPublic);
        MakeKeyPair(1024, unused, shortPublic);
    }
};

const char* const kMissing = "<missing>";
const char* const kFolder = "<folder>";
const char* const kLocked = "<locked>";
const char* const kNoProvider = "<no provider>";

TEST(SignatureRefusal, OnlyTheKeysSignatureOfTheVeryCopyPasses) {
    static const Keys k;
    const std::string build = "MZ the new build", copy = "C:\\APPS\\KORU\\KORUMGR.new";
    std::string signature, ofOther;
    ASSERT_EQ(SignBytes(k.mine, build, signature), "");
    ASSERT_EQ(SignBytes(k.mine, "MZ another build", ofOther), "");
    std::string tampered = build;
    tampered[5] ^= 1;
    const std::string badKey = "-----BEGIN PUBLIC KEY-----\nbm90IGEga2V5\n-----END PUBLIC KEY-----\n";
    const std::string sigRefused = "the signature 'G:\\_Updates\\KORUMGRSERV01.exe.sig' ";
    const std::string holds = "the key 'C:\\APPS\\KORU\\UpdateKey.pem' holds ";
    const std::string privateKey = holds + "a private key, which must never lie beside a monitor";
    const std::string ecKey = "-----BEGIN PUBLIC KEY-----\nMFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAELsJ9Me25dz5H0eenU0CKZkbHSZXc\n"
                              "VqcMl2RLAxvqlg2GF+Ih9EbEgnpkevxZywYJVk7OCWsRPSu+9KZxxpuuag==\n-----END PUBLIC KEY-----\n";
    struct Case {
        const char* what;
        std::string key, sig, copy, refusal;
    } cases[] = {
        {"valid", k.minePublic, signature, build, ""},
        {"one byte changed", k.minePublic, signature, tampered, sigRefused + "is not the key's signature of this build"},
        {"signature of another file", k.minePublic, ofOther, build, sigRefused + "is not the key's signature of this build"},
        {"truncated signature", k.minePublic, signature.substr(0, 255), build,
         sigRefused + "is not the key's signature of this build"},
        {"empty signature", k.minePublic, "", build, sigRefused + "is empty"},
        {"missing signature", k.minePublic, kMissing, build, sigRefused + "is missing"},
        {"oversized signature", k.minePublic, std::string(4097, 's'), build, sigRefused + "is larger than 4096 bytes"},
        {"key of another pair", k.otherPublic, signature, build, sigRefused + "is not the key's signature of this build"},
        {"malformed key", badKey, signature, build, holds + "a damaged key (block 1)"},
        {"private key as the key", k.mine, signature, build, privateKey},
        {"public key, then the private key", k.minePublic + k.mine, signature, build, privateKey},
        {"encrypted private key", "-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIIB\n-----END ENCRYPTED PRIVATE KEY-----\n",
         signature, build, holds + "an encrypted private key, which must never lie beside a monitor"},
        {"two public keys, the second signs", k.otherPublic + k.minePublic, signature, build, ""},
        {"a good key, then a short one", k.minePublic + k.shortPublic, signature, build,
         holds + "an RSA key of 1024 bits, shorter than 2048 (block 2)"},
        {"1024-bit key", k.shortPublic, signature, build, holds + "an RSA key of 1024 bits, shorter than 2048 (block 1)"},
        {"EC key", ecKey, signature, build, holds + "a key that is not RSA (block 1)"},
        {"no key at all", "\r\n", signature, build, holds + "no public key"},
        {"crypto provider missing", k.minePublic, signature, kNoProvider,
         "the crypto provider cannot be opened, error 2148073497"},
        {"key file a folder", kFolder, signature, build, "the key 'C:\\APPS\\KORU\\UpdateKey.pem' cannot be read, error 5"},
        {"copy locked by a writer", k.minePublic, signature, kLocked,
         "the copy 'C:\\APPS\\KORU\\KORUMGR.new' cannot be read for its signature check, error 32"},
        {"signing off", kMissing, kMissing, tampered, ""},
    };
    for (const Case& t : cases) {
        World w;
        w.p.AddDir("G:\\_Updates");
        w.p.AddFile(copy, t.copy == kLocked || t.copy == kNoProvider ? build : t.copy);
        if (t.copy == kLocked) w.p.writerLocked.insert(UCase(copy));
        w.p.noProvider = t.copy == kNoProvider;
        if (t.key == kFolder) w.p.AddDir(w.Path("UpdateKey.pem"));
        else if (t.key != kMissing) w.p.AddFile(w.Path("UpdateKey.pem"), t.key);
        if (t.sig != kMissing) w.p.AddFile("G:\\_Updates\\KORUMGRSERV01.exe.sig", t.sig);
        EXPECT_EQ(SignatureRefusal(w.c, copy, "G:\\_Updates\\KORUMGRSERV01.exe"), t.refusal) << t.what;
    }
}

}  // namespace
}  // namespace rz
