/*
 * Runs the wallet commands, each a function that connects a client, makes one service call and
 * prints the result. A false result from the client ends the command through failedOperation or
 * reportFailure before anything goes to the output, and success returns kSuccess. With call.json
 * set the result is one JSON line, otherwise text for a person. Passwords come through readSecret,
 * which throws UsageError rather than returning a status, so callers need no check of their own.
 */
#include <VantrelRestApiClient/WalletRestApiClient.h>

#include <cstring>
#include <vector>

#include "Commands.h"
#include "Output.h"
#include "Text.h"

namespace vantrel::cli {

namespace {

// A password from the console's secret input. A missing one, or one that the
// handle could not pass on whole, is a usage error.
std::string readSecret(const Invocation& call, const std::string& prompt) {
    std::optional<std::string> secret = call.console.secrets.read(prompt);
    if (!secret) {
        throw UsageError(call.console.secrets.interactive
                             ? "no password was given"
                             : "no password on standard input (give it as the first line)");
    }
    // The client takes the password as a C string, which ends at the first NUL: "ab\0cd" would be
    // sent as "ab", and the user would have set or tried a password other than the one given.
    if (secret->find('\0') != std::string::npos) {
        throw UsageError("the password contains a NUL byte");
    }
    return *secret;
}

nlohmann::ordered_json transactionJson(const WalletRestApiClient::TransactionsHistory& record) {
    // An ordered_json keeps the members in the order written here, where a plain json object would
    // sort them by name.
    return {{"id", record.id},
            {"walletFrom", record.walletFrom},
            {"walletTo", record.walletTo},
            {"amount", jsonNumber(record.amount)},
            {"isExternal", record.isExternal},
            {"time", record.time},
            {"createdAt", record.createdAt},
            {"updatedAt", record.updatedAt}};
}

}  // namespace

int createWallet(const Invocation& call) {
    WalletRestApiClient client = connect<WalletRestApiClient>(call);
    // One byte more than the capacity the client is told of. As long as it writes within that
    // capacity the last byte stays zero, so data() can be read as a C string even when the buffer
    // is full.
    std::vector<char> walletId(kBufferCapacity + 1, '\0');
    std::vector<char> password(kBufferCapacity + 1, '\0');
    if (!client.CreateWallet(walletId.data(), kBufferCapacity, password.data(), kBufferCapacity)) {
        return failedOperation(call, client);
    }
    // The wallet exists by now, but a value that fails the check is reported instead of printed,
    // since a cut password would look usable.
    if (!fitsCapacity(walletId.data()) || !fitsCapacity(password.data())) {
        return reportTooLong(call, "wallet id or password");
    }
    // Both come back as the service serialised them; print what to type.
    const std::string id = vantrel::decodedText(walletId.data());
    const std::string secret = vantrel::decodedText(password.data());
    if (call.json) {
        call.console.out << jsonLine({{"walletId", id}, {"password", secret}}) << '\n';
    } else {
        call.console.out << "Wallet created.\n";
        writeFields(call.console.out, {{"Wallet id", id}, {"Password", secret}});
    }
    return kSuccess;
}

int login(const Invocation& call) {
    WalletRestApiClient client = connect<WalletRestApiClient>(call);
    const std::string password =
        readSecret(call, "Password of wallet " + printable(call.walletId) + ": ");
    // The same spare zero byte as in createWallet.
    std::vector<char> token(kBufferCapacity + 1, '\0');
    std::vector<char> walletId(kBufferCapacity + 1, '\0');
    if (!client.LoginToWallet(call.walletId.c_str(), password.c_str(), token.data(),
                              kBufferCapacity, walletId.data(), kBufferCapacity)) {
        return failedOperation(call, client);
    }
    if (!fitsCapacity(token.data()) || !fitsCapacity(walletId.data())) {
        return reportTooLong(call, "token or wallet id");
    }
    if (call.json) {
        call.console.out << jsonLine({{"walletId", walletId.data()}, {"token", token.data()}})
                         << '\n';
    } else {
        call.console.out << "Logged in.\n";
        writeFields(call.console.out, {{"Wallet id", walletId.data()}, {"Token", token.data()}});
    }
    return kSuccess;
}

int walletStatus(const Invocation& call) {
    WalletRestApiClient client = connect<WalletRestApiClient>(call);
    double balance = 0.0;
    double earningBalance = 0.0;
    // Both amounts are output parameters and are read only after the call has succeeded, so their
    // starting zeros are never printed as a balance.
    if (!client.GetWalletStatus(call.token, balance, earningBalance)) {
        return failedOperation(call, client);
    }
    if (call.json) {
        call.console.out << jsonLine({{"balance", jsonNumber(balance)},
                                      {"earningBalance", jsonNumber(earningBalance)}})
                         << '\n';
    } else {
        writeFields(call.console.out, {{"Balance", formatNumber(balance)},
                                       {"Earning balance", formatNumber(earningBalance)}});
    }
    return kSuccess;
}

int setPassword(const Invocation& call) {
    WalletRestApiClient client = connect<WalletRestApiClient>(call);
    const std::string password = readSecret(call, "New password: ");
    // Only a person at a prompt is asked twice. With piped input the condition stops at its first
    // half, so one line is enough and no second one is read.
    if (call.console.secrets.interactive &&
        readSecret(call, "Repeat the new password: ") != password) {
        return reportFailure(call, "the two passwords differ; nothing was changed");
    }
    if (!client.SetNewPassword(call.token.c_str(), password.c_str())) {
        // A failure with an empty error text is taken as the service saying no to this password;
        // one with a text goes the usual way.
        if (*client.LastError() == '\0') {
            return reportFailure(call, "the service refused the new password");
        }
        return failedOperation(call, client);
    }
    if (call.json) {
        call.console.out << jsonLine({{"ok", true}}) << '\n';
    } else {
        call.console.out << "The password was changed.\n";
    }
    return kSuccess;
}

int transactionsHistory(const Invocation& call) {
    WalletRestApiClient client = connect<WalletRestApiClient>(call);
    std::vector<WalletRestApiClient::TransactionsHistory> history;
    if (!client.GetTransactionsHistory(call.token.c_str(), history)) {
        return failedOperation(call, client);
    }
    if (call.json) {
        // Made an array explicitly because a default json value is null: an empty history must
        // give an empty list, not null. The JSON branch also comes before the check for an empty
        // history, so scripts never get the sentence meant for people.
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto& record : history) {
            list.push_back(transactionJson(record));
        }
        call.console.out << jsonLine({{"transactions", std::move(list)}}) << '\n';
        return kSuccess;
    }
    if (history.empty()) {
        call.console.out << "No transactions.\n";
        return kSuccess;
    }
    std::vector<std::vector<std::string>> rows;
    for (const auto& record : history) {
        // The cells must stay in the order of the headings passed to writeTable below.
        rows.push_back({record.time, record.id, record.walletFrom, record.walletTo,
                        formatNumber(record.amount), record.isExternal ? "yes" : "no"});
    }
    writeTable(call.console.out, {"TIME", "ID", "FROM", "TO", "AMOUNT", "EXTERNAL"}, rows);
    return kSuccess;
}

}  // namespace vantrel::cli
