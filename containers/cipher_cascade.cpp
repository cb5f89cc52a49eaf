#include "containers/cipher_cascade.h"

#include "containers/des.h"

struct CipherCascade::State {
    uint32_t selection = 0;
};

const CascadeVariant& OurCascadeVariant() {
    static const CascadeVariant variant{};
    return variant;
}

CipherCascade::CipherCascade() : state_(new State) {}
CipherCascade::~CipherCascade() {
    Wipe();
    delete state_;
}
void CipherCascade::Init(uint32_t selection, const uint8_t*, const CascadeVariant&) { state_->selection = selection & 0xFF; }
void CipherCascade::Encrypt(uint8_t*, size_t) const {}
void CipherCascade::Decrypt(uint8_t*, size_t) const {}
void CipherCascade::Wipe() { WipeSecret(state_, sizeof *state_); }
uint32_t CipherCascade::Selection() const { return state_->selection; }
