#include <VantrelRestApiClient/WalletRestApiClient.h>

#include <cstring>
#include <vector>

#include "Actions.h"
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
    if (secret->find('\0') != std::string::npos) {
        throw UsageError("the password contains a NUL byte");
    }
    return *secret;
}

int failedOperation(const Invocation& call, const WalletRestApiClient& client) {
    const char* text = client.LastError();
    return reportFailure(call, *text != '\0' ? text : "the operation failed");
}

std::string transactionJson(const WalletRestApiClient::TransactionsHistory& record) {
    return JsonObject()
        .string("id", record.id)
        .string("walletFrom", record.walletFrom)
        .string("walletTo", record.walletTo)
        .number("amount", record.amount)
        .boolean("isExternal", record.isExternal)
        .string("time", record.time)
        .string("createdAt", record.createdAt)
        .string("updatedAt", record.updatedAt)
        .str();
}

}  // namespace

int createWallet(const Invocation& call) {
    WalletRestApiClient client = connect<WalletRestApiClient>(call);
    std::vector<char> walletId(kTextCapacity + 1, '\0');
    std::vector<char> password(kTextCapacity + 1, '\0');
    if (!client.CreateWallet(walletId.data(), kTextCapacity, password.data(), kTextCapacity)) {
        return failedOperation(call, client);
    }
    if (!fitsCapacity(walletId.data()) || !fitsCapacity(password.data())) {
        return reportFailure(call, "the service sent a wallet id or password longer than " +
                                       std::to_string(kTextCapacity) + " bytes");
    }
    // Both come back as the service serialised them; print what to type.
    const std::string id = decodeJsonEscapes(walletId.data());
    const std::string secret = decodeJsonEscapes(password.data());
    if (call.json) {
        call.console.out << JsonObject().string("walletId", id).string("password", secret).str()
                         << '\n';
    } else {
        call.console.out << "Wallet created.\n";
        writeFields(call.console.out, {{"Wallet id", id}, {"Password", secret}});
    }
    return kSuccess;
}

int login(const Invocation& call) {
    WalletRestApiClient client = connect<WalletRestApiClient>(call);
    const std::string password = readSecret(call, "Password of wallet " + call.walletId + ": ");
    std::vector<char> token(kTextCapacity + 1, '\0');
    std::vector<char> walletId(kTextCapacity + 1, '\0');
    if (!client.LoginToWallet(call.walletId.c_str(), password.c_str(), token.data(), kTextCapacity,
                              walletId.data(), kTextCapacity)) {
        return failedOperation(call, client);
    }
    if (!fitsCapacity(token.data()) || !fitsCapacity(walletId.data())) {
        return reportFailure(call, "the service sent a token or wallet id longer than " +
                                       std::to_string(kTextCapacity) + " bytes");
    }
    if (call.json) {
        call.console.out
            << JsonObject().string("walletId", walletId.data()).string("token", token.data()).str()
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
    if (!client.GetWalletStatus(call.token, balance, earningBalance)) {
        return failedOperation(call, client);
    }
    if (call.json) {
        call.console.out << JsonObject()
                                .number("balance", balance)
                                .number("earningBalance", earningBalance)
                                .str()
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
    if (call.console.secrets.interactive &&
        readSecret(call, "Repeat the new password: ") != password) {
        return reportFailure(call, "the two passwords differ; nothing was changed");
    }
    if (!client.SetNewPassword(call.token.c_str(), password.c_str())) {
        if (*client.LastError() == '\0') {
            return reportFailure(call, "the service refused the new password");
        }
        return failedOperation(call, client);
    }
    if (call.json) {
        call.console.out << JsonObject().boolean("ok", true).str() << '\n';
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
        std::string list = "[";
        for (const auto& record : history) {
            if (list.size() > 1) {
                list += ',';
            }
            list += transactionJson(record);
        }
        list += ']';
        call.console.out << JsonObject().raw("transactions", list).str() << '\n';
        return kSuccess;
    }
    if (history.empty()) {
        call.console.out << "No transactions.\n";
        return kSuccess;
    }
    std::vector<std::vector<std::string>> rows;
    for (const auto& record : history) {
        rows.push_back({record.time, record.id, record.walletFrom, record.walletTo,
                        formatNumber(record.amount), record.isExternal ? "yes" : "no"});
    }
    writeTable(call.console.out, {"TIME", "ID", "FROM", "TO", "AMOUNT", "EXTERNAL"}, rows);
    return kSuccess;
}

}  // namespace vantrel::cli
