/*
 * Passes each call on to one JsonScanner, which holds all the state, so the getters describe the
 * token that the latest nextToken call read.
 */
#include "foundation/json/json_tokenizer.h"

#include "foundation/json/json_scanner.h"

namespace de::quorvel::nubex {

JsonTokenizer::JsonTokenizer(InputStream& stream, int flags) : mScanner(new JsonScanner(stream, flags))
{
}

JsonTokenizer::~JsonTokenizer() = default;

int JsonTokenizer::nextToken()
{
    return mScanner->scan();
}

int JsonTokenizer::getToken() const
{
    return mScanner->token();
}

const std::string& JsonTokenizer::getText() const
{
    return mScanner->text();
}

int JsonTokenizer::getInteger() const
{
    // The scanner keeps numbers from earlier tokens, so the token code decides.
    return mScanner->token() == kInteger ? mScanner->integer() : 0;
}

double JsonTokenizer::getFloat() const
{
    return mScanner->token() == kFloat ? mScanner->real() : 0.0;
}

}  // namespace de::quorvel::nubex
