#pragma once

#include "Kestrune/account/Account.h"
#include "Kestrune/link/LocalConnection.h"

namespace kestrune {

/// The account as the server link's source of identity tokens.
class AccountIdentity : public IdentityTokenProvider {
public:
    explicit AccountIdentity(Account& account) : account_(account) {}

    QString signedInUserID() const override { return account_.uid(); }
    QCoro::Task<Result> identityToken() override;

private:
    Account& account_;
};

}  // namespace kestrune
