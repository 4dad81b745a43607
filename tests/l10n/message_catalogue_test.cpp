/*
 * Feeds JSON texts to the catalogue parser, both good ones and ones with a single defect, and
 * checks the resulting texts or the error message. validCatalogue() builds a document from the key
 * table, so it stays complete when keys are added, and the tests alter that copy.
 */
#include "l10n/message_catalogue.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/async/errors.h"

namespace pelora {
namespace {

// A catalogue that passes every check: "text of <key>", plus the key's placeholder.
nlohmann::json validCatalogue() {
    nlohmann::json document = nlohmann::json::object();
    for (const MessageKeyInfo& info : kMessageKeys) {
        std::string text = "text of " + std::string(info.name);
        if (!info.parameter.empty()) {
            // For connectingToTv the text becomes "text of connectingToTv {tvName}".
            text += " {" + std::string(info.parameter) + "}";
        }
        document[std::string(info.name)] = text;
    }
    return document;
}

TEST(MessageCatalogue, ParsesACompleteCatalogueAndInsertsTheParameterUnchanged) {
    const MessageCatalogue catalogue = MessageCatalogue::parse(validCatalogue().dump(), "test");
    EXPECT_EQ(catalogue.text(MessageKey::advancedInfo), "text of advancedInfo");
    // The inserted value is never scanned for placeholders itself.
    EXPECT_EQ(catalogue.format(MessageKey::connectingToTv, "{tvName} & $1 «x»"),
              "text of connectingToTv {tvName} & $1 «x»");

    nlohmann::json twice = validCatalogue();
    // A placeholder may occur more than once, and each occurrence is replaced.
    twice["removeTvConfirm"] = "{tvName}, {tvName}?";
    EXPECT_EQ(
        MessageCatalogue::parse(twice.dump(), "test").format(MessageKey::removeTvConfirm, "A"),
        "A, A?");
}

// Every case but the first two starts from a valid document, so the error can only come from the
// change made to it.
TEST(MessageCatalogue, ReportsEachKindOfMalformedFileClearly) {
    struct Case {
        const char* what;
        std::string json;
        std::string expectedFragment;
    };
    // Replaces the value of a known key or adds an unknown one. With "addd" the real "add" stays
    // in place, so the error is about the unknown key and not a missing one.
    auto with = [](const char* key, nlohmann::json value) {
        nlohmann::json document = validCatalogue();
        document[key] = std::move(value);
        return document.dump();
    };
    // Erased in the opposite order to the one the message must list them in, which is cancel, then
    // tvReady.
    nlohmann::json missing = validCatalogue();
    missing.erase("tvReady");
    missing.erase("cancel");

    // The misspelt case differs only in letter case, so names are compared exactly and the message
    // must give the right spelling, {tvName}.
    const Case cases[] = {
        {"not JSON", "{\"add\": \"Add\",", "JSON invalide"},
        {"not an object", "[\"Add\"]", "objet JSON"},
        {"unknown key", with("addd", "Add"), "« addd »"},
        {"number text", with("add", 3), "« add »"},
        {"empty text", with("add", ""), "« add »"},
        {"missing keys", missing.dump(), "clés manquantes : cancel, tvReady"},
        {"placeholder dropped", with("videosAddedMany", "videos added"), "{count}"},
        {"placeholder misspelt", with("playingOnTv", "Playing on {tvname}"), "{tvName}"},
        {"placeholder on a fixed text", with("add", "Add {count}"), "aucun paramètre"},
        {"extra placeholder", with("pausedOnTv", "{tvName} {fileName}"), "aucun autre"},
    };
    for (const Case& c : cases) {
        try {
            (void)MessageCatalogue::parse(c.json, "xx.json");
            // Not fatal, so the remaining cases still run.
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const FormatError& error) {
            const std::string message = error.what();
            // The source name passed to parse() must appear, since it tells a translator which
            // file to correct.
            EXPECT_NE(message.find("xx.json"), std::string::npos) << c.what << ": " << message;
            EXPECT_NE(message.find(c.expectedFragment), std::string::npos)
                << c.what << ": " << message;
        }
    }
}

TEST(MessageCatalogue, BracesAroundNonIdentifiersAreOrdinaryText) {
    nlohmann::json document = validCatalogue();
    // "add" takes no parameter, so if one of these were read as a placeholder, parse() would throw
    // as it does for "Add {count}" above. Empty braces, inner spaces and a leading digit all rule
    // that out.
    document["add"] = "Add {} { x } {1a}";
    EXPECT_EQ(MessageCatalogue::parse(document.dump(), "test").text(MessageKey::add),
              "Add {} { x } {1a}");
}

TEST(MessageCatalogue, UnknownBundledLanguageFails) {
    EXPECT_THROW((void)MessageCatalogue::bundled("it"), AppError);
    // A name that merely ends in a supported code must not reach that language's catalogue.
    EXPECT_THROW((void)MessageCatalogue::bundled("../en"), AppError);
}

}  // namespace
}  // namespace pelora
