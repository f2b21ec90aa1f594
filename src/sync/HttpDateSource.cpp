// The HTTP date time source.
#include "sync/HttpDateSource.h"

#include "common/SocketWait.h"
#include "common/Text.h"
#include "common/TextRules.h"
#include "sync/DateRefinement.h"
#include "sync/ZoneArithmetic.h"

#include <array>
#include <chrono>
#include <exception>
#include <string_view>

namespace {

// --- The Date: header ---

// The number held in a 16-bit unsigned field: taken modulo 65536.
int Modulo16(std::int64_t value) {
    // Casting through uint16_t keeps the low 16 bits, so 65537 gives 1 and -1 gives 65535. Day and
    // year reach IsValidDate and EncodeDateTime only after this.
    return static_cast<int>(static_cast<std::uint16_t>(value));
}

// Takes the field before the first blank off the text, blank included; nothing without a blank.
std::optional<std::string_view> TakeField(std::string_view& text) {
    // A field ends only at a blank, so the last field of the date (the time) is never taken here;
    // TimeOfDay reads what remains.
    const std::size_t blank = text.find(' ');
    if (blank == std::string_view::npos)
        return std::nullopt;
    const std::string_view field = text.substr(0, blank);
    // The blank is dropped as well, so the text starts at the next field; two blanks in a row
    // would give an empty next field.
    text.remove_prefix(blank + 1);
    return field;
}

// The text as a time of day: hours, minutes and seconds separated by colons, nothing before or
// after. The header's format is fixed, so the user's time format plays no part. The fields
// when they form a time.
std::optional<std::array<int, 3>> TimeOfDay(std::string_view text) {
    std::array<int, 3> fields{};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        std::string_view field = text;
        // Only the first two fields end at a colon; the third takes the rest, so "12:30:45:00"
        // leaves "45:00" as the seconds, and that fails in DigitsValue.
        if (i + 1 < fields.size()) {
            const std::size_t end = text.find(':');
            if (end == std::string_view::npos)
                return std::nullopt;
            field = text.substr(0, end);
            text.remove_prefix(end + 1);
        }
        const auto value = DigitsValue(field, 2); // one or two digits
        if (!value)
            return std::nullopt;
        fields[i] = *value;
    }
    // TryEncodeTime serves only as a range check of hours, minutes and seconds; the encoded value
    // is thrown away.
    TDateTime unused = 0;
    if (!TryEncodeTime(fields[0], fields[1], fields[2], 0, unused))
        return std::nullopt;
    return fields;
}

// Compares exactly, so callers pass text already upper-cased. Returns -1 when no name matches;
// callers test that with < 0 or turn it into month 0.
int IndexIn(const std::string& upper, const std::vector<std::string_view>& names) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (upper == names[i])
            return static_cast<int>(i);
    return -1;
}

const std::vector<std::string_view> kWeekdays = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
const std::vector<std::string_view> kMonths = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                               "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// NoDate lets the scan go on to the next line, Malformed stops it, and NoSuchDate skips the line.
// Only Parsed writes value.
enum class LineOutcome { NoDate, Malformed, NoSuchDate, Parsed };

LineOutcome ParseDateLine(const std::string& line, TDateTime& value) {
    static constexpr std::string_view kName = "Date: ";
    const std::size_t name = line.find(kName);
    if (name == std::string::npos)
        return LineOutcome::NoDate;
    const std::size_t start = name + kName.size();
    // " GMT" is looked for in the whole line; one that lies before the date leaves no text.
    const std::size_t gmt = line.find(" GMT");
    std::string_view text(line);
    if (gmt == std::string::npos)
        text = text.substr(start);
    else
        text = gmt >= start ? text.substr(start, gmt - start) : std::string_view();

    const auto weekday = TakeField(text);
    // The weekday less its last character (the comma of "Sun,").
    if (!weekday || weekday->empty() ||
        IndexIn(UpperText(std::string(weekday->substr(0, weekday->size() - 1))), kWeekdays) < 0)
        return LineOutcome::Malformed;
    const auto dayField = TakeField(text);
    const auto day = dayField ? ParseWholeNumberAfterBlanks(*dayField) : std::nullopt;
    if (!day)
        return LineOutcome::Malformed;
    const auto monthField = TakeField(text);
    // IndexIn gives -1 for an unknown name, so adding 1 makes 0 the malformed mark; "Nov" becomes
    // 11.
    const int month = monthField ? IndexIn(UpperText(std::string(*monthField)), kMonths) + 1 : 0;
    if (month == 0)
        return LineOutcome::Malformed;
    const auto yearField = TakeField(text);
    const auto year = yearField ? ParseWholeNumberAfterBlanks(*yearField) : std::nullopt;
    if (!year)
        return LineOutcome::Malformed;
    // Everything after the year is read as the time. With " GMT" cut off, the text ends at the
    // seconds; any other trailing text makes the time fail.
    const auto time = TimeOfDay(text);
    if (!time)
        return LineOutcome::Malformed;

    // This check runs only after every field has parsed, so a well-formed but impossible date such
    // as 31 Feb gives NoSuchDate rather than Malformed.
    if (!IsValidDate(Modulo16(*year), month, Modulo16(*day)))
        return LineOutcome::NoSuchDate;
    value = EncodeDateTime(
        {Modulo16(*year), month, Modulo16(*day), (*time)[0], (*time)[1], (*time)[2], 0, 0});
    return LineOutcome::Parsed;
}

} // namespace

// Each parsed line overwrites found, so the last one wins. A Malformed line ends the loop but
// keeps what earlier lines gave.
std::optional<TDateTime> ParseHttpDate(const std::vector<std::string>& lines) {
    std::optional<TDateTime> found;
    for (const std::string& line : lines) {
        TDateTime value = 0;
        const LineOutcome outcome = ParseDateLine(line, value);
        if (outcome == LineOutcome::Malformed)
            break;
        if (outcome == LineOutcome::Parsed)
            found = value;
    }
    return found;
}

std::optional<std::int64_t> HttpAgeSeconds(const std::vector<std::string>& lines) {
    std::optional<std::int64_t> age;
    int fields = 0;
    for (const std::string& line : lines) {
        const std::size_t colon = line.find(':');
        // The name is everything before the first colon, compared in upper case. Lines without a
        // colon, such as the status line, are skipped.
        if (colon == std::string::npos || UpperText(line.substr(0, colon)) != "AGE")
            continue;
        const std::string_view value(line.data() + colon + 1, line.size() - colon - 1);
        const std::size_t first = value.find_first_not_of(" \t");
        const std::size_t last = value.find_last_not_of(" \t");
        // A value that is all blanks and tabs gives no age, but the field still counts toward the
        // limit of one.
        age = first == std::string_view::npos
                  ? std::nullopt
                  : ParseDeltaSeconds(value.substr(first, last - first + 1));
        ++fields;
    }
    // Every Age field overwrites age, so with two or more fields the last one is discarded here
    // rather than used.
    return fields == 1 ? age : std::nullopt;
}

double LocalTimeScale::At(SteadyClock::time_point t) const {
    // Seconds elapsed on the steady clock since the scale was read, added to the local seconds
    // read at that moment. A change to the wall clock during a refinement therefore does not move
    // these times.
    return local + std::chrono::duration<double>(t - steady).count();
}

// The inverse of At: SteadyAt(At(t)) gives back t, up to the truncation of duration_cast.
SteadyClock::time_point LocalTimeScale::SteadyAt(double seconds) const {
    return steady + std::chrono::duration_cast<SteadyClock::duration>(
                        std::chrono::duration<double>(seconds - local));
}

std::optional<double> HttpDateLocalSeconds(const Zone& zone,
                                           const std::vector<std::string>& lines) {
    const auto date = ParseHttpDate(lines);
    if (!date)
        return std::nullopt;
    const std::int64_t age = HttpAgeSeconds(lines).value_or(0);
    // UtcToLocal gives days, so multiplying by kSecsPerDay gives seconds. A date of 12:00:00 with
    // Age 30 reads as 30 s later.
    return UtcToLocal(zone, *date) * kSecsPerDay + static_cast<double>(age);
}

std::optional<DatedHttpHead> DatedHead(const Clock& clock, const Zone& zone,
                                       const TimedHttpHead& head) {
    const auto second = HttpDateLocalSeconds(zone, head.lines);
    if (!second)
        return std::nullopt;
    // The steady clock and the local clock are read back to back, so that head.sent and
    // head.received can be placed on the local scale.
    const LocalTimeScale scale{SteadyClock::now(), clock.Now() * kSecsPerDay};
    return DatedHttpHead{scale, scale.At(head.sent), scale.At(head.received), *second};
}

QCoro::Task<TDateTime> RefineHttpDate(DatedHttpHead first, const Clock& clock, const Zone& zone,
                                      TimedHeadFunction next) {
    // The first probe's moments and its date are all local seconds on one scale, so the offset is
    // the server's local seconds minus the local clock's.
    const double offset = co_await RefineDateOffset(
        {first.sent, first.received, first.second},
        [&](double sendAt) -> QCoro::Task<std::optional<DateProbe>> {
            try {
                // The chosen local send time is mapped back onto the steady clock, the clock that
                // next works with.
                const TimedHttpHead head = co_await next(first.scale.SteadyAt(sendAt));
                const auto second = HttpDateLocalSeconds(zone, head.lines);
                if (!second)
                    co_return std::nullopt;
                co_return DateProbe{first.scale.At(head.sent), first.scale.At(head.received),
                                    *second};
            } catch (const std::exception&) {
                co_return std::nullopt;
            }
        });
    // The offset is turned from seconds into days and added to the clock read now, so the time
    // spent refining is counted in.
    co_return clock.Now() + offset / kSecsPerDay;
}

QCoro::Task<TimeAnswer> HttpDateSource::Ask(const std::string& host) {
    // Cleared first, so an Ask that fails or finds no date leaves nothing for Refine to start
    // from.
    FLast.reset();
    HttpPeer peer;
    std::optional<TimedHttpHead> head;
    std::optional<std::string> failure;
    try {
        // The exception is caught and held so that the answer's address can be filled in before it
        // is raised again as SourceError.
        head = co_await FClient.TimedHead(host, &peer);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    TimeAnswer answer;
    if (!peer.address.isNull())
        answer.address = AddressPortText(peer.address, peer.port);
    // A request that failed tells the address it went to.
    if (failure)
        throw SourceError(*failure, answer);
    const auto date = ParseHttpDate(head->lines);
    if (!date)
        co_return answer;
    answer.found = true;
    answer.roundTripMs =
        std::chrono::duration<double, std::milli>(head->received - head->sent).count();
    // A date of exactly 0 is found but leaves value as the answer's default.
    if (*date == 0)
        co_return answer;
    // This cannot be empty: DatedHead gives nothing only without a date, and ParseHttpDate has
    // just found one in the same lines.
    const DatedHttpHead dated = *DatedHead(FClock, FZone, *head);
    // The date in local seconds, age included, turned back into days. FLast records this exact
    // value so that Refine can recognise the answer.
    answer.value = dated.second / kSecsPerDay;
    FLast = LastAnswer{host, answer.value, dated};
    co_return answer;
}

QCoro::Task<TimeAnswer> HttpDateSource::Refine(const std::string& host, TimeAnswer answer) {
    if (!FLast || FLast->host != host || !answer.found || answer.value != FLast->value)
        co_return answer;
    // The series lives in this frame; the lambda holds it by reference for the whole refinement.
    HttpHeadSeries series(FClient, host);
    answer.value = co_await RefineHttpDate(
        FLast->head, FClock, FZone,
        [&series](SteadyClock::time_point sendAt) { return series.Next(sendAt); });
    co_return answer;
}
