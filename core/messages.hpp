/*
 * Declares one function per German confirmation, toast or question text. Each returns a finished
 * string with its arguments already placed and user-given names isolated, so callers pass raw
 * values only.
 */
#pragma once
// The German confirmation and question texts with placeholders, formed in one
// place so every dialog and toast words them alike.

#include <cstddef>
#include <string>
#include <string_view>

std::string msg_same_relay(std::string_view relay_name);
std::string msg_still_in_use(std::string_view user_name, std::size_t count);
std::string msg_folder_moved_to(std::string_view folder_path);
std::string msg_applies_to_user_relays(std::string_view user_name);
std::string msg_password_of_user(std::string_view user_name);
std::string msg_relay_deleted(std::string_view relay_name);
std::string msg_theme_deleted(std::string_view theme_name);
std::string msg_config_backup_created(std::string_view file, std::string_view backup_suffix);
std::string msg_folder_created(std::string_view folder_path);
std::string msg_folder_deleted(std::string_view folder_path);
std::string msg_folder_renamed(std::string_view folder_path);
std::string msg_theme_imported(std::string_view theme_name);
std::string msg_download_failed(std::string_view cause);
std::string msg_migration_failed(std::string_view cause);
std::string msg_theme_unreadable(std::string_view cause);
std::string msg_shortcut_taken(std::string_view other_title);
// The moved count is written in decimal between the two paths.
std::string msg_folder_deleted_relays_moved(std::string_view folder_path, std::size_t moved,
                                            std::string_view target_path);
std::string msg_delete_relay_question(std::string_view relay_name);
std::string msg_passwords_migrated(std::size_t count);
