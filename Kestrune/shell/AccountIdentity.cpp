/*
 * Turns the account's token answer into the link's result: a non-empty token is ok, and an empty
 * one is split by signedOut.
 */
#include "Kestrune/shell/AccountIdentity.h"

namespace kestrune {

QCoro::Task<IdentityTokenProvider::Result> AccountIdentity::identityToken() {
    const Account::TokenResult token = co_await account_.idToken();
    Result result;
    if (!token.token.isEmpty()) {
        result.status = Result::Status::ok;
        result.token = token.token;
    } else {
        result.status = token.signedOut ? Result::Status::signedOut : Result::Status::unreachable;
    }
    co_return result;
}

}  // namespace kestrune
