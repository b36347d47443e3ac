#pragma once
// The relay icon catalogue: the keys a user can choose for a relay, each with
// a symbolic icon of the resource bundle, an icon-font glyph and a German
// label, and the lookup that turns any stored key into what is shown.

#include <array>
#include <string>
#include <string_view>

namespace icons {

struct IconInfo {
    std::string_view key;    // lower case, as stored in a relay
    std::string_view icon;   // symbolic icon name
    char32_t glyph;          // the same symbol in a Nerd Fonts icon font
    std::string_view label;  // German
};

struct IconChoice {
    std::string label;
    std::string_view icon;
    char32_t glyph;

    bool operator==(const IconChoice&) const = default;
};

// In the order the relay dialog offers them; "server" is the fallback row.
inline constexpr std::array<IconInfo, 38> CATALOGUE = {{
    {"linux", "os-linux-symbolic", 0xF17C, "Linux (Tux)"},
    {"arch", "distro-arch-symbolic", 0xF303, "Arch Linux"},
    {"suse", "distro-suse-symbolic", 0xF314, "openSUSE"},
    {"redhat", "distro-redhat-symbolic", 0xF316, "Red Hat"},
    {"ubuntu", "distro-ubuntu-symbolic", 0xF31B, "Ubuntu"},
    {"debian", "distro-debian-symbolic", 0xF306, "Debian"},
    {"bsd", "distro-bsd-symbolic", 0xF30C, "BSD (FreeBSD)"},
    {"windows", "os-windows-symbolic", 0xF17A, "Windows"},
    {"macos", "os-apple-symbolic", 0xF179, "macOS"},
    {"apple", "os-apple-symbolic", 0xF179, "macOS (Apple)"},
    {"server", "network-server-symbolic", 0xF233, "Relais / Server"},
    {"terminal", "utilities-terminal-symbolic", 0xF120, "Terminal"},
    {"fedora", "distro-fedora-symbolic", 0xF30A, "Fedora"},
    {"alpine", "distro-alpine-symbolic", 0xF300, "Alpine"},
    {"raspberry", "distro-raspberry-symbolic", 0xF315, "Raspberry Pi"},
    {"docker", "distro-docker-symbolic", 0xF308, "Docker"},
    {"coding", "category-coding-symbolic", 0xF121, "Coding / Entwicklung"},
    {"dns", "category-dns-symbolic", 0xF0AC, "DNS-Server"},
    {"proxy", "category-proxy-symbolic", 0xF0EC, "Proxy / Gateway"},
    {"network", "category-network-symbolic", 0xF0E8, "Netzwerk"},
    {"switch", "category-switch-symbolic", 0xF012F, "Switch / Router"},
    {"nas", "category-nas-symbolic", 0xF0A0, "NAS (Storage)"},
    {"synology", "vendor-synology-symbolic", 0xF0A0, "Synology (DiskStation)"},
    {"qnap", "vendor-qnap-symbolic", 0xF0A0, "QNAP NAS"},
    {"truenas", "vendor-truenas-symbolic", 0xF0A0, "TrueNAS"},
    {"unifi", "vendor-unifi-symbolic", 0xF012F, "UniFi (Ubiquiti)"},
    {"ubiquiti", "vendor-unifi-symbolic", 0xF012F, "UniFi (Ubiquiti)"},
    {"cisco", "vendor-cisco-symbolic", 0xF012F, "Cisco Systems"},
    {"aruba", "vendor-aruba-symbolic", 0xF012F, "Aruba Networks"},
    {"hpe", "vendor-hpe-symbolic", 0xF233, "HPE (Enterprise)"},
    {"hp", "vendor-hpe-symbolic", 0xF233, "HPE (Enterprise)"},
    {"dell", "vendor-dell-symbolic", 0xF233, "Dell (PowerEdge)"},
    {"juniper", "vendor-juniper-symbolic", 0xF012F, "Juniper Networks"},
    {"fortinet", "vendor-fortinet-symbolic", 0xF3ED, "Fortinet (FortiGate)"},
    {"mikrotik", "vendor-mikrotik-symbolic", 0xF012F, "MikroTik (RouterOS)"},
    {"proxmox", "vendor-proxmox-symbolic", 0xF233, "Proxmox (VE / PBS)"},
    {"opnsense", "vendor-opnsense-symbolic", 0xF3ED, "OPNsense Firewall"},
    {"pfsense", "vendor-pfsense-symbolic", 0xF3ED, "pfSense (Netgate)"},
}};

// Never fails: an empty key gives the server row, an unknown key the server
// icon under a label made from the key.
IconChoice icon_for_key(std::string_view key);

}  // namespace icons
