#pragma once
// Source slugs, the host of a web address, and the check of whether the fundamentals
// service may contact an address at all.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qx::fund {

// "bls", "fed", ...; "other" for an id without a slug.
std::string_view fund_source_slug(uint8_t id);

// The host of an address ("https://user@Host:8080/x" -> "host"; "[::1]" -> "::1"), in
// ASCII lower case; none without "://" or with an empty host.
std::optional<std::string> url_host(std::string_view address);

// Equal texts with ASCII letters compared without case (header names).
bool ascii_iequals(std::string_view a, std::string_view b);

// True for a dotted-decimal IPv4 address of four numbers 0..255.
bool is_ipv4_literal(std::string_view host);

// None when the address may be contacted, else the refusal text: "not a web address",
// "only https addresses" or the domain of a refused market-data site. Plain http only
// reaches this computer or a private network given as a literal address.
std::optional<std::string> fund_check_address(std::string_view address);

}  // namespace qx::fund
