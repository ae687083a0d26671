// The JSON-RPC envelope of the server (parsing, ids, results and errors, the seven methods) and
// the helpers that every tool shares: argument reading, row and body conversions, JSON texts.
#include "Server/MCPServer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Engine/HTTPRunner.h"
#include "Store/WorkspaceStore.h"
#include "Platform/Text/Text.h"
#include "Platform/Text/URL.h"

namespace dovremark {

using JSON = MCPServer::JSON;

namespace {

// Where the workspace lives, as the instructions name it.
#if defined(__APPLE__)
#define DOVREMARK_THIS_MACHINE "this Mac"
#else
#define DOVREMARK_THIS_MACHINE "this computer"
#endif

constexpr std::string_view instructions =
    "Dovremark is a local HTTP/API client. Requests live in collections; a collection has a base URL that is "
    "prefixed to relative request URLs (e.g. /users) and available as {{baseUrl}}; other {{variables}} come from "
    "the active environment and the collection. Use list_requests to discover names, send_request to run one, "
    "send_adhoc for one-off calls. Everything is stored on " DOVREMARK_THIS_MACHINE "; changes appear in the "
    "Dovremark app immediately.";
#undef DOVREMARK_THIS_MACHINE

JSON errorReply(const JSON& id, int code, const std::string& message) {
    return JSON{{"jsonrpc", "2.0"}, {"id", id}, {"error", JSON{{"code", code}, {"message", message}}}};
}

// The reply to a line that is not one JSON object, encoded once.
const std::string& parseErrorLine() {
    static const std::string line = MCPServer::encode(errorReply(nullptr, rpc::parseError, "Parse error"));
    return line;
}

// True when the text nests arrays and objects no deeper than `limit` (strings skipped).
bool nestingWithin(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
        case '"': inString = true; break;
        case '[':
        case '{':
            if (++depth > limit) return false;
            break;
        case ']':
        case '}':
            if (depth > 0) --depth;
            break;
        default: break;
        }
    }
    return true;
}

// The text of the top-level member "id" of a line that holds one valid JSON object, when that
// member is a number (the last one, as the reader keeps the last of repeated names). Numbers are
// echoed as written: a reader's number type would turn a 20-digit integer into another value.
std::optional<std::string_view> rawNumberID(std::string_view line) {
    std::size_t i = 0;
    auto skipSpace = [&] {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\n' || line[i] == '\r')) ++i;
    };
    auto skipString = [&] {  // at the opening quote
        for (++i; i < line.size(); ++i) {
            if (line[i] == '\\') ++i;
            else if (line[i] == '"') {
                ++i;
                return;
            }
        }
    };
    auto skipValue = [&] {
        if (i >= line.size()) return;
        if (line[i] == '"') return skipString();
        if (line[i] == '{' || line[i] == '[') {
            std::size_t depth = 0;
            while (i < line.size()) {
                char c = line[i];
                if (c == '"') {
                    skipString();
                    continue;
                }
                ++i;
                if (c == '{' || c == '[') ++depth;
                else if ((c == '}' || c == ']') && --depth == 0) return;
            }
            return;
        }
        while (i < line.size() && line[i] != ',' && line[i] != '}' && line[i] != ']' && line[i] != ' ' &&
               line[i] != '\t' && line[i] != '\n' && line[i] != '\r')
            ++i;
    };
    std::optional<std::string_view> found;
    skipSpace();
    if (i >= line.size() || line[i] != '{') return std::nullopt;
    ++i;
    for (;;) {
        skipSpace();
        if (i >= line.size() || line[i] != '"') break;
        const std::size_t keyStart = i;
        skipString();
        std::string_view key = line.substr(keyStart, i - keyStart);
        bool isID = key == "\"id\"";
        if (!isID && key.find('\\') != std::string_view::npos) {
            JSON decoded = JSON::parse(key, nullptr, false);
            isID = decoded.is_string() && decoded.get_ref<const std::string&>() == "id";
        }
        skipSpace();
        if (i >= line.size() || line[i] != ':') break;
        ++i;
        skipSpace();
        const std::size_t valueStart = i;
        skipValue();
        if (isID) {
            char first = valueStart < line.size() ? line[valueStart] : '\0';
            bool number = first == '-' || (first >= '0' && first <= '9');
            found = number ? std::optional<std::string_view>(line.substr(valueStart, i - valueStart)) : std::nullopt;
        }
        skipSpace();
        if (i >= line.size() || line[i] != ',') break;
        ++i;
    }
    return found;
}

// True when the text is exactly one JSON number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool isJSONNumber(std::string_view s) {
    std::size_t i = 0;
    auto digits = [&] {
        std::size_t start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        return i > start;
    };
    if (i < s.size() && s[i] == '-') ++i;
    if (i < s.size() && s[i] == '0') ++i;
    else if (!digits()) return false;
    if (i < s.size() && s[i] == '.') {
        ++i;
        if (!digits()) return false;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (!digits()) return false;
    }
    return i == s.size();
}

// The message of a line whose numeric id lies past the range of a double (1e400, a 400-digit
// integer), which the reader refuses as a number: read with the id's text put as 0, so the
// rest of the line must still be one valid object. The reply echoes the id's own text.
std::optional<JSON> parseWithWideNumberID(std::string_view line) {
    auto raw = rawNumberID(line);
    if (!raw || !isJSONNumber(*raw)) return std::nullopt;
    const auto offset = static_cast<std::size_t>(raw->data() - line.data());
    std::string narrowed;
    narrowed.reserve(line.size());
    narrowed.append(line.substr(0, offset)).append("0").append(line.substr(offset + raw->size()));
    std::optional<JSON> message = MCPServer::parseJSON(narrowed);
    if (!message || !message->is_object()) return std::nullopt;
    return message;
}

// The encoded reply with `"id":<raw>` put back where the sorted keys place it: first in a
// result reply ({"id":…,"jsonrpc":…,"result":…}), between "error" and "jsonrpc" in an error reply.
std::string withRawID(std::string encoded, std::string_view raw) {
    std::string member = "\"id\":" + std::string(raw) + ",";
    constexpr std::string_view tail = "\"jsonrpc\":\"2.0\"}";
    if (encoded.starts_with("{\"error\":") && encoded.ends_with(tail)) {
        encoded.insert(encoded.size() - tail.size(), member);
    } else {
        encoded.insert(1, member);
    }
    return encoded;
}

JSON toolResult(std::string text, bool isError) {
    return JSON{{"content", JSON::array({JSON{{"type", "text"}, {"text", std::move(text)}}})}, {"isError", isError}};
}

// Percent-decoding; a text with an invalid escape, or whose decoded bytes are not UTF-8, stays.
std::string percentDecoded(std::string_view text) {
    return url::percentDecodeText(text).value_or(std::string(text));
}

} // namespace

// MARK: - Envelope

std::optional<JSON> MCPServer::parseJSON(std::string_view text) {
    // The reader would take a NUL for the end of the text and ignore whatever follows it; JSON
    // allows a NUL nowhere (inside a string it must be escaped), so a text holding one is not JSON.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    if (!nestingWithin(text, maxNestingDepth)) return std::nullopt;
    JSON value = JSON::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

MCPServer::MCPServer(WorkspaceStore& store, std::shared_ptr<HTTPTransport> transport)
    : store_(store), transport_(std::move(transport)) {}

MCPServer::~MCPServer() = default;

HTTPRunner& MCPServer::runner() const {
    if (!runner_) runner_ = std::make_unique<HTTPRunner>(transport_);
    return *runner_;
}

std::string MCPServer::encode(const JSON& reply) {
    return reply.dump(-1, ' ', false, JSON::error_handler_t::replace);
}

std::optional<std::string> MCPServer::handleLine(std::string_view line) {
    try {
        store_.reloadIfChanged();
    } catch (...) {
        // A workspace that cannot be read again stays as it was; the message is still answered.
    }
    try {
        std::string repaired;
        if (!text::isValidUTF8(line)) {
            repaired = text::repairUTF8(line);
            line = repaired;
        }
        std::string_view trimmed = text::trimSpacesAndTabs(line);
        if (trimmed.empty()) return std::nullopt;
        return handle(trimmed);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::string> MCPServer::handle(std::string_view line) {
    std::optional<JSON> message;
    try {
        message = parseJSON(line);
        if (!message) message = parseWithWideNumberID(line);
    } catch (...) {
        message.reset();
    }
    if (!message || !message->is_object()) return parseErrorLine();

    auto idMember = message->find("id");
    if (idMember == message->end() || idMember->is_null()) return std::nullopt;
    const JSON& id = *idMember;

    JSON reply;
    try {
        std::string method;
        if (auto m = message->find("method"); m != message->end() && m->is_string()) method = m->get<std::string>();
        static const JSON emptyParams = JSON::object();
        const JSON* params = &emptyParams;
        if (auto p = message->find("params"); p != message->end() && p->is_object()) params = &*p;
        JSON result = dispatch(method, *params);
        reply = JSON{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
    } catch (const MCPError& e) {
        reply = errorReply(id, e.code(), e.message());
    } catch (const Error& e) {
        reply = errorReply(id, rpc::serverError, e.description());
    } catch (const std::exception& e) {
        reply = errorReply(id, rpc::serverError, e.what());
    } catch (...) {
        reply = errorReply(id, rpc::internalError, "Internal error");
    }
    try {
        if (id.is_number()) {
            if (auto raw = rawNumberID(line)) {
                reply.erase("id");
                return withRawID(encode(reply), *raw);
            }
        }
        return encode(reply);
    } catch (...) {
        try {
            return encode(errorReply(id, rpc::internalError, "Internal error"));
        } catch (...) {
            return encode(errorReply(nullptr, rpc::internalError, "Internal error"));
        }
    }
}

JSON MCPServer::dispatch(const std::string& method, const JSON& params) {
    if (method == "initialize") {
        return JSON{{"protocolVersion", std::string(protocolVersion)},
            {"capabilities", JSON{{"tools", JSON{{"listChanged", false}}}}},
            {"serverInfo", JSON{{"name", std::string(serverName)}, {"version", std::string(serverVersion)}}},
            {"instructions", std::string(instructions)}};
    }
    if (method == "ping") return JSON::object();
    if (method == "tools/list") return JSON{{"tools", toolDefinitions()}};
    if (method == "tools/call") return callToolMethod(params);
    if (method == "resources/list") return JSON{{"resources", JSON::array()}};
    if (method == "resources/templates/list") return JSON{{"resourceTemplates", JSON::array()}};
    if (method == "prompts/list") return JSON{{"prompts", JSON::array()}};
    throw MCPError(rpc::methodNotFound, "Method not found: " + method);
}

JSON MCPServer::callToolMethod(const JSON& params) {
    auto nameMember = params.find("name");
    if (nameMember == params.end() || !nameMember->is_string()) throw MCPError(rpc::invalidParams, "Missing tool name");
    std::string name = nameMember->get<std::string>();
    static const JSON emptyArguments = JSON::object();
    const JSON* arguments = &emptyArguments;
    if (auto a = params.find("arguments"); a != params.end() && a->is_object()) arguments = &*a;
    if (!findTool(name)) throw MCPError(rpc::methodNotFound, "Unknown tool: " + name);
    // No tool works on a workspace that is not there: an empty or sample one would mislead.
    if (auto problem = store_.readProblem()) return toolResult("Error: Couldn't read workspace: " + *problem, true);
    try {
        return toolResult(callTool(name, *arguments), false);
    } catch (const MCPError& e) {
        if (e.code() == rpc::methodNotFound) throw;
        return toolResult("Error: " + e.message(), true);
    } catch (const Error& e) {
        return toolResult("Error: " + e.description(), true);
    } catch (const std::exception& e) {
        return toolResult("Error: " + std::string(e.what()), true);
    }
}

std::string MCPServer::callTool(const std::string& name, const JSON& arguments) {
    const Tool* tool = findTool(name);
    if (!tool) throw MCPError(rpc::methodNotFound, "Unknown tool: " + name);
    static const JSON noArguments = JSON::object();
    const JSON& given = arguments.is_object() ? arguments : noArguments;
    if (tool->effect == Tool::Effect::readsOnly) return (this->*tool->handler)(given);
    std::string text;
    if (!store_.edit([&] { text = (this->*tool->handler)(given); }))
        throw Error(store_.lastError().value_or("Couldn't save workspace"));
    return text;
}

// MARK: - Arguments

const JSON* MCPServer::memberArg(const JSON& arguments, std::string_view name) {
    if (!arguments.is_object()) return nullptr;
    auto it = arguments.find(name);
    if (it == arguments.end()) return nullptr;
    return &*it;
}

std::optional<std::string> MCPServer::stringArg(const JSON& arguments, std::string_view name) {
    const JSON* v = memberArg(arguments, name);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

const JSON* MCPServer::objectArg(const JSON& arguments, std::string_view name) {
    const JSON* v = memberArg(arguments, name);
    if (!v || !v->is_object()) return nullptr;
    return v;
}

std::optional<std::int64_t> MCPServer::integerArg(const JSON& arguments, std::string_view name) {
    const JSON* v = memberArg(arguments, name);
    if (!v || !v->is_number()) return std::nullopt;
    if (v->is_number_integer()) {
        if (v->is_number_unsigned()) {
            auto u = v->get<std::uint64_t>();
            return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                ? std::numeric_limits<std::int64_t>::max()
                : static_cast<std::int64_t>(u);
        }
        return v->get<std::int64_t>();
    }
    // An integral floating-point number counts as an integer.
    double d = v->get<double>();
    if (!std::isfinite(d) || d != std::trunc(d)) return std::nullopt;
    if (d >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

std::optional<bool> MCPServer::boolArg(const JSON& arguments, std::string_view name) {
    const JSON* v = memberArg(arguments, name);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::int64_t MCPServer::bodyLimitArg(const JSON& arguments) {
    auto limit = integerArg(arguments, "maxBodyChars").value_or(defaultBodyLimit);
    return std::max<std::int64_t>(limit, 0);
}

// MARK: - Conversions

std::string MCPServer::stringify(const JSON& value) { return JSONPath::stringify(value); }

std::vector<KeyValue> MCPServer::perCallVariables(const JSON& object) {
    std::vector<KeyValue> rows;
    if (!object.is_object()) return rows;
    rows.reserve(object.size());
    for (auto it = object.begin(); it != object.end(); ++it) rows.push_back(KeyValue::make(it.key(), stringify(*it)));
    return rows;
}

KeyValues MCPServer::kv(const JSON* value) {
    if (!value || !value->is_object()) return {};
    std::vector<KeyValue> rows;
    rows.reserve(value->size());
    // The object's members come in ascending byte order of their names, which is code point order.
    for (auto it = value->begin(); it != value->end(); ++it) rows.push_back(KeyValue::make(it.key(), stringify(*it)));
    return KeyValues(std::move(rows));
}

KeyValues MCPServer::formPairs(std::string_view text) {
    std::vector<KeyValue> rows;
    for (auto piece : text::split(text, '&')) {
        if (piece.empty()) continue;
        std::size_t lead = piece.find_first_not_of('=');
        std::string_view rest = lead == std::string_view::npos ? std::string_view() : piece.substr(lead);
        std::size_t eq = rest.find('=');
        std::string_view key = rest.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? std::string_view() : rest.substr(eq + 1);
        rows.push_back(KeyValue::make(percentDecoded(key), percentDecoded(value)));
    }
    return KeyValues(std::move(rows));
}

RequestBody MCPServer::makeBody(std::string_view text, std::optional<std::string_view> kindText) {
    std::optional<BodyKind> kind;
    if (kindText) kind = fromRawValue<BodyKind>(*kindText);
    RequestBody body;
    if (kind == BodyKind::formURLEncoded) {
        body.kind = BodyKind::formURLEncoded;
        body.form = formPairs(text);
        return body;
    }
    if (!kind) {
        std::string_view stripped = text::trimSpacesAndTabs(text);
        bool looksJSON = !stripped.empty() && (stripped.front() == '{' || stripped.front() == '[');
        body.kind = looksJSON ? BodyKind::json : BodyKind::text;
    } else {
        body.kind = *kind;
    }
    body.raw = std::string(text);
    return body;
}

void MCPServer::upsert(KeyValues& rows, std::string_view key, std::string_view value) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].key == key) {
            KeyValue& row = rows.mutableAt(i);
            row.value = std::string(value);
            row.enabled = true;
            return;
        }
    }
    rows.push_back(KeyValue::make(std::string(key), std::string(value)));
}

bool MCPServer::looksSecret(std::string_view name) {
    std::string lower = text::lowercased(name);
    static constexpr std::string_view words[] = {
        "token", "secret", "password", "passwd", "apikey", "api_key", "api-key", "auth", "credential"};
    for (auto w : words) {
        if (lower.find(w) != std::string::npos) return true;
    }
    return lower.ends_with("key");
}

std::string MCPServer::sentence(std::string text) {
    if (!text.ends_with('.')) text += '.';
    return text;
}

std::string MCPServer::pretty(const JSON& value) {
    try {
        return value.dump(2, ' ', false, JSON::error_handler_t::replace);
    } catch (const std::exception& e) {
        return e.what();
    }
}

} // namespace dovremark
