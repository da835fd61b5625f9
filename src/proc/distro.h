#pragma once
// Facts about the running Linux distribution: its name, and what it calls
// its packages and package commands.
#include <string>
#include <vector>

namespace tc {

// Facts about the running Linux distribution, from "/etc/os-release".
struct Distro {
    std::string id;
    std::string id_like;
    std::string pretty_name;
    std::string name;
};

// Reads "/etc/os-release" on every call.
Distro distro();
Distro distro_from_text(const std::string& os_release);

std::string os_name();
std::string search_command(const std::string& term);
std::vector<std::string> packages_for(const std::string& item);
std::string install_command(const std::vector<std::string>& packages);

std::string os_name(const Distro& d);
std::string search_command(const std::string& term, const Distro& d);
std::vector<std::string> packages_for(const std::string& item, const Distro& d);
std::string install_command(const std::vector<std::string>& packages, const Distro& d);

} // namespace tc
