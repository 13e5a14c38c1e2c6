#pragma once

#include <string>
#include <vector>

namespace standin {

struct ProcessEntry
{
    int pid = 0;
    int parentPid = 0;
    std::string imageName; // base name of the executable, else the kernel's short name
    long long residentKiB = 0;
};

// The user-space processes now running, by ascending pid; kernel threads are left out.
std::vector<ProcessEntry> processTable();

} // namespace standin
