#include "http/json_scan.hpp"
#include "http/json_stream.hpp"
#include "http/large_json_body.hpp"
#include "http/api_input.hpp"
#include "http/router.hpp"

#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <random>
#include <span>

using namespace velmaris::server;

namespace {

bool parser_accepts(std::string_view text) { return nlohmann::json::accept(text); }

request json_request(std::string body, std::string content_type = "application/json")
{
  request req{http::verb::post, "/_save", 11};
  if (!content_type.empty()) req.set(http::field::content_type, content_type);
  req.body() = std::move(body);
  req.prepare_payload();
  return req;
}

// A literal decoded piece by piece, the pieces put together again.
std::optional<std::string> pieces_of(std::string_view literal)
{
  std::string joined;
  bool ok = decode_json_string_pieces(literal, [&](std::string_view piece) {
    joined += piece;
    return true;
  });
  return ok ? std::optional(joined) : std::nullopt;
}

// Texts that the general JSON reader accepts or refuses, valid and broken in
// every place a scanner can go wrong.
const char* const parser_texts[] = {
  "{}", "[]", "  {\"a\" : 1 }  ", "\xEF\xBB\xBF{\"a\":1}", "0", "-0", "-0.5e+3", "1E9", "true", "null",
  "\"plain\"", "[1,[2,[3,{\"x\":[]}]]]", "{\"a\":{\"b\":{}}}", "\"\\u00e9\\ud83d\\ude00\\n\\/\"",
  "\"中文\"", "{\"a\":1,}", "[1,]", "[,1]", "{,}", "{\"a\"}", "{\"a\":}", "{1:2}", "01", "1.", ".5", "-",
  "1e", "+1", "tru", "nul", "True", "[1 2]", "{} {}", "", "   ", "\"open", "\"\\x\"", "\"\\u12\"",
  "\"\\ud800\"", "\"\\udc00\"", "\"\\ud800\\u0041\"", "\"a\tb\"", "\"a\x01\"", "\"\xff\"", "\"\xc0\xaf\"",
  "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"", "\"\xe4\xb8\"", "[", "]", "{\"a\":[}", "{\"a\":1]", "[1}",
  "\"\\\"\"", "[\"\\\\\"]", "{\"\":\"\"}", "nan", "[1e5,2E-3,-0.0]",
};

// What the resumable scanner made of a text handed over in pieces cut at
// `cuts` (ascending offsets): its outline when it accepted the text, with
// every top-level string member decoded on the way.
struct streamed_scan {
  std::optional<json_outline> outline;
  std::map<std::size_t, std::string> decoded; // by where the value starts
};

streamed_scan stream_scan(std::string_view text, const std::vector<std::size_t>& cuts)
{
  struct collect : text_output {
    std::string* into = nullptr;
    void put(std::string_view piece) override { into->append(piece); }
  };
  streamed_scan result;
  std::vector<std::unique_ptr<collect>> outputs;
  json_stream_scanner scanner([&](std::string_view, std::size_t start) {
    outputs.push_back(std::make_unique<collect>());
    outputs.back()->into = &result.decoded[start];
    return outputs.back().get();
  });
  std::size_t from = 0;
  bool ok = true;
  for (std::size_t cut : cuts) {
    ok = scanner.feed(text.substr(from, cut - from)) && ok;
    from = cut;
  }
  ok = scanner.feed(text.substr(from)) && ok;
  if (scanner.finish()) {
    EXPECT_TRUE(ok);
    result.outline = scanner.outline(text);
  }
  return result;
}

// The resumable scanner agrees with the whole-text one: the same verdict, the
// same outline, and each top-level string member decoded as decode_json_string does.
void expect_same_as_whole(std::string_view text, const std::vector<std::size_t>& cuts)
{
  auto whole = scan_json(text);
  auto streamed = stream_scan(text, cuts);
  ASSERT_EQ(streamed.outline.has_value(), whole.has_value());
  if (!whole) return;
  EXPECT_EQ(streamed.outline->value, whole->value);
  EXPECT_EQ(streamed.outline->value.data(), whole->value.data());
  EXPECT_EQ(streamed.outline->is_object, whole->is_object);
  ASSERT_EQ(streamed.outline->members.size(), whole->members.size());
  std::size_t strings = 0;
  for (std::size_t m = 0; m < whole->members.size(); ++m) {
    const auto& mine = streamed.outline->members[m];
    EXPECT_EQ(mine.key, whole->members[m].key);
    EXPECT_EQ(mine.value.data(), whole->members[m].value.data());
    EXPECT_EQ(mine.value.size(), whole->members[m].value.size());
    if (mine.value.front() != '"') continue;
    ++strings;
    auto start = static_cast<std::size_t>(mine.value.data() - text.data());
    EXPECT_EQ(streamed.decoded[start], decode_json_string(mine.value).value());
  }
  EXPECT_EQ(streamed.decoded.size(), strings);
}

// Every way of cutting `text` in two, and the text byte by byte.
void expect_same_at_every_cut(std::string_view text)
{
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    expect_same_as_whole(text, {cut});
  }
  std::vector<std::size_t> every;
  for (std::size_t at = 1; at < text.size(); ++at) every.push_back(at);
  SCOPED_TRACE("byte by byte");
  expect_same_as_whole(text, every);
}

// `text` with `edits` random one-byte changes (replace, erase or insert a
// byte of `alphabet`).
std::string mutated(std::string text, std::string_view alphabet, int edits, std::mt19937& random)
{
  for (int e = 0; e < edits && !text.empty(); ++e) {
    std::size_t at = random() % text.size();
    switch (random() % 3) {
    case 0: text[at] = alphabet[random() % alphabet.size()]; break;
    case 1: text.erase(at, 1); break;
    default: text.insert(at, 1, alphabet[random() % alphabet.size()]);
    }
  }
  return text;
}

// `rounds` mutations of `sample` (up to two byte changes each), each read in
// random pieces: the first cut below `first_cut`, then one every 1 to
// `spacing` bytes; every one must scan as the whole text does.
void expect_same_on_mutations(const std::string& sample, std::string_view alphabet, std::uint32_t seed,
                              int rounds, std::size_t first_cut, std::size_t spacing)
{
  std::mt19937 random(seed);
  for (int round = 0; round < rounds; ++round) {
    std::string text = mutated(sample, alphabet, static_cast<int>(random() % 3), random);
    std::vector<std::size_t> cuts;
    for (std::size_t at = random() % first_cut; at < text.size(); at += 1 + random() % spacing) cuts.push_back(at);
    SCOPED_TRACE(text);
    expect_same_as_whole(text, cuts);
  }
}

} // namespace

// The scanner must accept exactly what the general JSON reader accepts.
TEST(json_scan, agrees_with_the_parser)
{
  for (const char* text : parser_texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(scan_json(text).has_value(), parser_accepts(text));
  }
  // The parser takes a NUL byte for the end of its input; the scanner refuses
  // it (the router then falls back to the parser, so bodies agree).
  for (std::string text : {std::string("\0", 1), std::string("[1]\0", 4), std::string("\"a\0\"", 4)}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(scan_json(text));
  }
}

TEST(json_scan, agrees_with_the_parser_on_mutations)
{
  std::string sample = R"({"path":"/tmp/a.smm","content":"{\"data\":{\"text\":\"根 \\u00e9\"},\"children\":[1,2.5e3,true,null]}","n":[{},[]]})";
  const std::string alphabet = "{}[]\",:\\u0123456789.eE+-tfnrl \x01\xc3\xa9\xff";
  std::mt19937 random(20240611);
  for (int round = 0; round < 5000; ++round) {
    std::string text = mutated(sample, alphabet, 1 + static_cast<int>(random() % 3), random);
    SCOPED_TRACE(text);
    auto outline = scan_json(text, true);
    ASSERT_EQ(outline.has_value(), parser_accepts(text));
    // Keys and string values decode to what the parser reads.
    if (!outline || !outline->is_object) continue;
    auto parsed = nlohmann::json::parse(text);
    for (const auto& member : outline->members) {
      ASSERT_TRUE(parsed.contains(member.key));
      if (member.text) {
        EXPECT_EQ(*member.text, parsed[member.key].get<std::string>());
        EXPECT_EQ(pieces_of(member.value), parsed[member.key].get<std::string>());
      }
    }
  }
}

TEST(json_scan, outlines_the_top_level_object)
{
  auto outline = scan_json(" {\"path\":\"/a\\\"b\",\"data\":{\"path\":1},\"path\":null} ");
  ASSERT_TRUE(outline);
  EXPECT_TRUE(outline->is_object);
  EXPECT_EQ(outline->value, "{\"path\":\"/a\\\"b\",\"data\":{\"path\":1},\"path\":null}");
  ASSERT_EQ(outline->members.size(), 3u);
  EXPECT_EQ(outline->members[0].key, "path");
  EXPECT_EQ(outline->members[0].value, "\"/a\\\"b\"");
  EXPECT_EQ(outline->members[1].value, "{\"path\":1}");
  EXPECT_EQ(outline->members[2].value, "null");
  EXPECT_EQ(decode_json_string(outline->members[0].value), "/a\"b");

  auto array = scan_json("[1]");
  ASSERT_TRUE(array);
  EXPECT_FALSE(array->is_object);
  EXPECT_TRUE(array->members.empty());
}

TEST(json_scan, decodes_escapes)
{
  EXPECT_EQ(decode_json_string(R"("a\n\t\/\\\"\u00e9\ud83d\ude00")"), "a\n\t/\\\"\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(decode_json_string(R"("\ud83d")"), std::nullopt);
  EXPECT_EQ(decode_json_string(R"("a" )"), std::nullopt);
}

TEST(json_scan, decodes_in_pieces_what_it_decodes_whole)
{
  std::string long_run(200 * 1024, 'x');
  std::string many_escapes;
  for (int i = 0; i < 40000; ++i) many_escapes += "\\\"\\u4e2d\u4e2d";
  const std::string literals[] = {
    R"("")", R"("plain")", R"("a\n\t\/\\\"\u00e9\ud83d\ude00")", R"("\"")", "\"中文\"",
    "\"" + long_run + "\\n" + long_run + "\"", "\"" + many_escapes + "\"", "\"" + many_escapes + long_run + "\"",
  };
  for (const auto& literal : literals) {
    SCOPED_TRACE(literal.substr(0, 40));
    EXPECT_EQ(pieces_of(literal), decode_json_string(literal));
  }
  // Not a literal, or a piece refused: the decoding stops with false.
  EXPECT_EQ(pieces_of("plain"), std::nullopt);
  EXPECT_EQ(pieces_of("\""), std::nullopt);
  int pieces = 0;
  EXPECT_FALSE(decode_json_string_pieces("\"" + long_run + "\\n" + long_run + "\"", [&](std::string_view) { return ++pieces < 2; }));
  EXPECT_EQ(pieces, 2);
}

// The JSON body kinds of the router admit the same bodies with the same
// answers; the large kinds only decode their strings another way, or later.
TEST(large_json_body, is_admitted_as_the_json_kind_is)
{
  router routes;
  auto echo = [](api_request& req) { return json_ok(req.json); };
  auto echo_outline = [](api_request& req) {
    return json_ok(req.outline ? parse_large_json_object(req.http.body()).value() : req.json);
  };
  routes.add("/_json", http::verb::post, echo, {body_kind::json});
  routes.add("/_large", http::verb::post, echo, {body_kind::large_json, document_body_limit});
  routes.add("/_outline", http::verb::post, echo_outline, {body_kind::large_json_outline, document_body_limit});
  const struct {
    const char* name;
    request req;
    http::status status;
  } cases[] = {
    {"object", json_request(R"({"path":"/a","content":"x\u00e9","n":[1,{"b":null}],"path":"/b"})"), http::status::ok},
    {"array", json_request("[1,2]"), http::status::ok},
    {"charset", json_request("{}", "application/json; charset=utf-8"), http::status::ok},
    {"no content type", json_request("{}", ""), http::status::unsupported_media_type},
    {"text content type", json_request("{}", "text/plain"), http::status::unsupported_media_type},
    {"not JSON", json_request("{\"path\":"), http::status::bad_request},
    {"bad escape", json_request(R"({"content":"\q"})"), http::status::bad_request},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto as_json = c.req;
    as_json.target("/_json");
    auto as_large = c.req;
    as_large.target("/_large");
    auto as_outline = c.req;
    as_outline.target("/_outline");
    auto expected = routes.handle(as_json);
    for (auto answer : {routes.handle(as_large), routes.handle(as_outline)}) {
      EXPECT_EQ(answer.result(), c.status);
      EXPECT_EQ(answer.result(), expected.result());
      EXPECT_EQ(answer.body(), expected.body());
      if (c.status == http::status::ok) {
        EXPECT_EQ(nlohmann::json::parse(answer.body()), nlohmann::json::parse(c.req.body()));
      }
    }
  }
}

TEST(large_json_body, takes_strings_with_the_shape_answers)
{
  auto body = nlohmann::json::parse(R"({"path":"/a","content":7})");
  auto path = take_string(body, "path");
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, "/a");
  auto wrong = take_optional_string(body, "content");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().result(), http::status::unprocessable_entity);
  EXPECT_EQ(wrong.error().body(),
            "Failed to deserialize the JSON body into the target type: content: invalid type: expected a string");
  auto missing = take_string(body, "defaultName");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().body(), "Failed to deserialize the JSON body into the target type: missing field `defaultName`");
  auto absent = take_optional_string(body, "contentBase64");
  ASSERT_TRUE(absent);
  EXPECT_EQ(*absent, std::nullopt);
}

TEST(json_stream, agrees_with_the_whole_text_scanner_wherever_the_pieces_are_cut)
{
  for (const char* text : parser_texts) {
    SCOPED_TRACE(text);
    expect_same_at_every_cut(text);
  }
  for (std::string text : {std::string("\0", 1), std::string("[1]\0", 4), std::string("\"a\0\"", 4)}) {
    SCOPED_TRACE(text);
    expect_same_at_every_cut(text);
  }
}

// Bodies as a save sends them, cut where a reader of pieces can lose its place.
TEST(json_stream, reads_save_bodies_cut_anywhere)
{
  const struct {
    const char* name;
    std::string text;
    bool valid;
  } cases[] = {
    {"plain", R"({"path":"/a.smm","content":"{\"root\":1}"})", true},
    {"escapes of every kind", R"({"path":"/a","content":"\"\\\/\b\f\n\r\t\u0041\u00e9\u4e2d"})", true},
    {"surrogate pair", R"({"content":"x\ud83d\ude00y","path":"/b"})", true},
    {"UTF-8 of every length", "{\"content\":\"a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80z\"}", true},
    {"members around the content", R"( {"expect":{"mtime":1,"size":2},"path":"/c","content":"","n":[1,-2.5e-3,true,null,{}]} )", true},
    {"byte-order mark", "\xEF\xBB\xBF{\"content\":\"x\"}", true},
    {"number last", R"({"path":"/a","size":120})", true},
    {"high surrogate alone", R"({"content":"\ud83d"})", false},
    {"high surrogate then a letter", R"({"content":"\ud83d\u0041"})", false},
    {"low surrogate first", R"({"content":"\ude00\ud83d"})", false},
    {"short \\u escape", R"({"content":"\u00e"})", false},
    {"unknown escape", R"({"content":"\q"})", false},
    {"invalid UTF-8 lead", "{\"content\":\"a\xFF" "b\"}", false},
    {"continuation without a lead", "{\"content\":\"a\x80" "b\"}", false},
    {"overlong form", "{\"content\":\"\xC0\xAF\"}", false},
    {"encoded surrogate", "{\"content\":\"\xED\xA0\x80\"}", false},
    {"above U+10FFFF", "{\"content\":\"\xF4\x90\x80\x80\"}", false},
    {"sequence cut short", "{\"content\":\"\xE4\xB8\"}", false},
    {"raw control character", "{\"content\":\"a\nb\"}", false},
    {"truncated in the content", R"({"path":"/a","content":"abc)", false},
    {"truncated in an escape", R"({"path":"/a","content":"abc\u00)", false},
    {"truncated after the content", R"({"path":"/a","content":"abc")", false},
    {"truncated in a number", R"({"path":"/a","n":1.)", false},
    {"truncated byte-order mark", "\xEF\xBB", false},
    {"a second value at the very end", R"({"path":"/a","content":"x"}x)", false},
    {"one closer too many", R"({"path":"/a","content":"x"}})", false},
    {"a comma at the very end", R"({"path":"/a","content":"x"},)", false},
    {"a trailing comma", R"({"path":"/a","content":"x",})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scan_json(c.text).has_value(), c.valid);
    expect_same_at_every_cut(c.text);
  }
}

TEST(json_stream, agrees_on_mutated_bodies_in_random_pieces)
{
  std::string sample = R"({"path":"/tmp/a.smm","content":"{\"data\":{\"text\":\"根 \\u00e9 \ud83d\ude00\"},\"children\":[1,2.5e3,true,null]}","n":[{},[]],"m":-0.5E+2})";
  const std::string alphabet = "{}[]\",:\\u0123456789.eE+-tfnrl \x01\xc3\xa9\xff\xf0\x9f";
  expect_same_on_mutations(sample, alphabet, 20261214, 4000, 7, 9);
}

// Long strings are read a block at a time: bodies whose runs, escapes and
// UTF-8 sequences fall on every place of a block and across the pieces' ends.
TEST(json_stream, agrees_on_long_strings_read_by_blocks)
{
  std::string content;
  for (int i = 0; i < 12; ++i) {
    content += std::string(static_cast<std::size_t>(i * 3 % 37), 'a' + i); // plain runs of many lengths
    content += i % 2 ? R"(\"\\\/\n)" : "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80";
    content += i % 3 ? R"(\u4e2d)" : R"(\ud83d\ude00 )";
  }
  std::string sample = R"({"path":"/tmp/a long name of a map.smm","content":")" + content + R"(","n":["a plain string value that spans blocks",-1]})";
  ASSERT_TRUE(scan_json(sample));
  expect_same_at_every_cut(sample);
  const std::string alphabet = "\"\\unt/ az\x01\x1f\x7f\x80\xbf\xc3\xa9\xe4\xb8\xed\xa0\xf0\x9f\xf4\x90\xff";
  expect_same_on_mutations(sample, alphabet, 20261215, 3000, 40, 48);
}

// An output that offers room has the strings decoded straight into it, and
// receives the same text as through the scanner's own buffer.
TEST(json_stream, decodes_into_the_room_an_output_offers)
{
  struct room_output : text_output {
    std::string text;
    std::vector<char> area = std::vector<char>(4500);
    std::size_t made_in_room = 0;
    void put(std::string_view piece) override
    {
      if (piece.data() == area.data()) made_in_room += piece.size();
      text.append(piece);
    }
    std::span<char> room() override { return area; }
  };
  std::string content;
  for (int i = 0; content.size() < 60000; ++i) {
    content += std::string(static_cast<std::size_t>(i * 7 % 41), 'a' + i % 26);
    content += i % 2 ? R"(\"\\\/\n)" : "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80";
    if (i % 5 == 0) content += R"(\u4e2d\ud83d\ude00)";
  }
  std::string body = R"({"path":"/a.smm","content":")" + content + R"(","n":1})";
  auto expected = decode_json_string('"' + content + '"').value();
  std::mt19937 random(20261215);
  for (std::size_t spacing : {body.size(), std::size_t{997}, std::size_t{13}}) {
    SCOPED_TRACE("pieces of up to " + std::to_string(spacing));
    room_output output;
    json_stream_scanner scanner([&](std::string_view key, std::size_t) -> text_output* {
      return key == "content" ? &output : nullptr;
    });
    for (std::size_t at = 0; at < body.size();) {
      std::size_t size = std::min(body.size() - at, 1 + random() % spacing);
      ASSERT_TRUE(scanner.feed(std::string_view(body).substr(at, size)));
      at += size;
    }
    ASSERT_TRUE(scanner.finish());
    EXPECT_EQ(output.text, expected);
    EXPECT_GT(output.made_in_room, expected.size() / 2);
  }
}
