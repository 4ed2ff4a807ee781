/*
 * Serialises built records compactly and adopts sent text without checking it; text that does not
 * parse reads back as a JSON null.
 */
#include "collect/raw_record.h"

#include "core/json_helpers.h"

namespace vetrolog::collect {

RawRecord::RawRecord(const core::Json& built)
    : text_(built.dump(-1, ' ', false, core::Json::error_handler_t::replace)) {}

RawRecord RawRecord::asSent(std::string text) {
  RawRecord record;
  record.text_ = std::move(text);
  return record;
}

core::Json RawRecord::json() const {
  return core::tryParseJson(text_).value_or(core::Json());
}

}  // namespace vetrolog::collect
