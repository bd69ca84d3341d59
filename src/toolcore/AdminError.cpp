/*
 * Stores the message twice, because what() must return bytes that outlive the call.
 */
#include "toolcore/AdminError.h"

namespace admin {

// The UTF-8 copy reads m_message, not the moved-from parameter, so m_message must stay declared
// first.
AdminError::AdminError(QString message)
    : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}

} // namespace admin
