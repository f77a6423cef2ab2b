// The service's device tables: config\regwin.xml (USB ids to CSP name) and
// config\kovadll.xml (key-interface libraries that report a key's ID), and the
// small document helpers both readers use.
#pragma once

#include <memory>
#include <string>
#include <vector>

class TiXmlDocument;
class TiXmlNode;
class TiXmlElement;

struct RegwinEntry {
  std::string vid;
  std::string pid;
  std::string csp_name;
  std::string value_name;  // registry value holding the SKF library path; empty when not given
};

struct KovaDllEntry {
  std::string dll;
  std::string key_id;
  std::string vid;
  std::string pid;
  std::string device_name;
  int found = 0;
  std::string error;
};

namespace solvara {
// Loads a document by its Windows path; null when it cannot be read or parsed.
std::unique_ptr<TiXmlDocument> LoadXmlDocument(const std::string& path);
// First child (recursively: depth first, in document order) named exactly
// `name`; the start node itself is not compared.
TiXmlElement* FindElement(TiXmlNode* start, const char* name, bool recursive);
// The text of a node that has no element children; empty otherwise.
std::string LeafText(const TiXmlNode* node);
// The attribute's value; false when the element has no such attribute.
bool GetAttribute(const TiXmlElement* element, const char* name, std::string* value);
}  // namespace solvara

// 1 when the rows were read (also none), 0 when the file did not load, a
// column is missing or the columns differ in length; the list is then left alone.
int ReadRegwinXml(const std::string& path, std::vector<RegwinEntry>& list);
// 0 when the file did not load or has no DEVICEINFO, else 1.
int ReadKovaDllXml(const std::string& path, std::vector<KovaDllEntry>& list);
