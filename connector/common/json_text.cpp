/*
 * Chains a memory stream, a tokenizer and a parser over the caller's bytes, which must stay valid
 * until the call returns.
 */
#include "connector/common/json_text.h"

#include "foundation/base/const_octets.h"
#include "foundation/json/json_parser.h"
#include "foundation/json/json_tokenizer.h"
#include "foundation/stream/memory_input_stream.h"

using namespace de::quorvel::nubex;

JsonValue* parseJsonText(const void* bytes, size_t length, std::shared_ptr<ByteBudget> budget)
{
    MemoryInputStream stream(ConstOctets(length == 0 ? nullptr : static_cast<const unsigned char*>(bytes), length));
    JsonTokenizer tokenizer(stream, 0);
    // Loads the first token before the parser is built on the tokenizer.
    tokenizer.nextToken();
    JsonParser parser(tokenizer, 0);
    parser.setByteBudget(std::move(budget));
    return parser.parse(true);
}
