#pragma once

#include <QString>

#include <optional>
#include <variant>

// What a user sends back on an announcement: stars with a review, or a bug report.
struct Feedback
{
    struct Rating
    {
        int stars = 0; // 1 to 5
        std::optional<QString> review;
    };
    struct BugReport
    {
        QString description;
    };

    std::variant<Rating, BugReport> content;
    std::optional<qint64> notificationId; // the announcement it answers
};
