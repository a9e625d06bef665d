#pragma once
// The absolute addresses of the pages that replies point clients to: a
// file's page and download, a folder's listing. Each is the origin the
// client used (PublicOrigin) and the page's query, every byte of the
// parameter values outside the unreserved set percent-encoded, so that an
// address is plain ASCII whatever the names; the pages read them as their
// own scripts write them ("folder=a%2Fb&file=...").
#include <string>
#include <string_view>

namespace sendarbor::controllers {

// A folder path below the user folder (a sanitized folder path, its levels
// separated by "/" or "\") in the form addresses and replies use: its
// levels joined by "/", "" for the top.
std::string AddressFolder(std::string_view folderPath);

// The file page of storedName in folder (an AddressFolder form): the
// origin, "/file?folder=...&file=..." ("/file?file=..." at the top).
std::string FilePageAddress(std::string_view origin, std::string_view folder, std::string_view storedName);
// The same for the download ("/download?...").
std::string DownloadAddress(std::string_view origin, std::string_view folder, std::string_view storedName);
// The listing of folder: "/files?folder=..." ("/files" for the top).
std::string ListingAddress(std::string_view origin, std::string_view folder);

}  // namespace sendarbor::controllers
