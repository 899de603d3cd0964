// Alarm records of the message-definition library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qor_idlfile {

// DEFAULT raises an alarm; CLEAR clears the raised alarm with the same keyIdTag.
enum enAlmStyle { ALM_STYLE_DEFAULT = 0, ALM_STYLE_CLEAR = 1 };

// One numbered value of an alarm record; a record holds a list of them in the order they were
// added.
class SAlmKeyword {
public:
    void set_id(int id) { m_nId = id; }
    void set_value(const std::string& value) { m_strValue = value; }
    int id() const { return m_nId; }
    const std::string& value() const { return m_strValue; }

private:
    int m_nId = 0;
    std::string m_strValue;
};

class SAlmInfoFromApp {
public:
    void set_alm_type(int type) { m_nAlmType = type; }
    void set_status(int status) { m_nStatus = status; }
    void set_time_stamp(int64_t ms) { m_nTimeStamp = ms; }
    void set_location_id(int id) { m_nLocationId = id; }
    void set_alm_style(enAlmStyle style) { m_enAlmStyle = style; }
    void set_key_id_tag(const std::string& tag) { m_strKeyIdTag = tag; }
    // The pointer leads into the vector, so the next call can move the element and leave it
    // dangling. Fill in one keyword before adding another.
    SAlmKeyword* add_alm_keyword() { m_vecKeywords.emplace_back(); return &m_vecKeywords.back(); }

    int alm_type() const { return m_nAlmType; }
    int status() const { return m_nStatus; }
    int64_t time_stamp() const { return m_nTimeStamp; }
    int location_id() const { return m_nLocationId; }
    enAlmStyle alm_style() const { return m_enAlmStyle; }
    const std::string& key_id_tag() const { return m_strKeyIdTag; }
    const std::vector<SAlmKeyword>& alm_keywords() const { return m_vecKeywords; }

private:
    int m_nAlmType = 0;
    int m_nStatus = 0;
    int64_t m_nTimeStamp = 0;
    int m_nLocationId = 0;
    // A record raises unless the style is set, so a clearing one must ask for it.
    enAlmStyle m_enAlmStyle = ALM_STYLE_DEFAULT;
    std::string m_strKeyIdTag;
    std::vector<SAlmKeyword> m_vecKeywords;
};

// The batch handed to the alarm client in one call; it owns its records by value.
class SAppAddAlm {
public:
    // The same rule as for keywords: with two records, finish the first, its keywords included,
    // before adding the second, and do not keep the pointer.
    SAlmInfoFromApp* add_alm_info() { m_vecInfos.emplace_back(); return &m_vecInfos.back(); }
    const std::vector<SAlmInfoFromApp>& alm_infos() const { return m_vecInfos; }

private:
    std::vector<SAlmInfoFromApp> m_vecInfos;
};

}  // namespace qor_idlfile
