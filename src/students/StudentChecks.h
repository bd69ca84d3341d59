#pragma once

#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace students {

// The student fields both student forms require, each form's own control for it (附注 may stay
// empty).
struct RequiredStudentFields {
    QWidget* number;
    QWidget* name;
    QWidget* sex;
    QWidget* nation;
    QWidget* parents;
    QWidget* birth;
    QWidget* address;
    QWidget* postcode;
    QWidget* className;
    QWidget* major;
    QWidget* department;
    QWidget* phone;
};

// False after showing the first empty field's message, in the forms' order of checks (not the
// screen order: name and sex before class, major before department), with the focus moved to
// it. The messages are warnings titled "警告" over owner, but 民族's, which plain shows.
bool requiredStudentFieldsFilled(const RequiredStudentFields& fields, QWidget* owner,
                                 const std::function<void(const QString&)>& plain);

// Whether no student has the typed number (blanks around it ignored); nothing when the look-up
// failed, which has said why.
std::optional<bool> isNewStudentNumber(const QString& typed);

} // namespace students
