#pragma once

#include <QString>

#include <optional>

namespace data {

class Connection;

// The school's own details (the table 学校信息, at most one row): its name, which heads the
// transcripts, and the office that signs them.
struct SchoolDetails {
    QString name;
    QString office; // 签发部门

    bool isSet() const { return !name.isEmpty() || !office.isEmpty(); }
    // The office a transcript's signature line names: the one set, else the usual one.
    QString signingOffice() const;
    bool operator==(const SchoolDetails&) const = default;
};

// What is wrong with details a clerk or the administrator typed, as a sentence; nothing when
// they may be saved. The name may not be empty; neither text may hold a line break or another
// control character, nor run past MaxSchoolDetailLength characters.
constexpr int MaxSchoolDetailLength = 100;
std::optional<QString> schoolDetailsProblem(const SchoolDetails& details);

// The details the database holds; empty where it has no row, or no such table yet (a database
// of an older version). Throws DbError when the database cannot be read.
SchoolDetails readSchoolDetails(Connection& connection);

// Replaces the details with these (trimmed; an empty text is kept as Null): the row is changed,
// or added where there is none, in one transaction with its history row, as every save of the
// school's tables is. A file of an older version gains the table first; a server must have it
// from its administrator. Throws DbError.
void writeSchoolDetails(Connection& connection, const SchoolDetails& details);

} // namespace data
