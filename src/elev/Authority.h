#pragma once

// Whether the running process belongs to one of two well-known groups of
// accounts: the administrators (the superuser) or the guests (as the
// platform's system facts tell them). Any failure to find out counts as no
// membership.
class CAuthority {
public:
    enum Group { ADMINISTRATORS = 0, GUESTS = 1 };

    static bool IsMember(int group);
};
