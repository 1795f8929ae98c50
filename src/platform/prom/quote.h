// Quoting of texts in the model's error messages: the one quoting of platform/text.
#pragma once

#include "platform/text/quote.h"

namespace prom {

using text::Quote;
using text::QuoteList;

}  // namespace prom
