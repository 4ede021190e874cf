#include "platform/rpc/MethodTable.h"

#include "platform/rpc/WireFormat.h"

#include <cmath>
#include <stdexcept>

namespace qelm::rpc {

MethodTable::MethodTable(const QString& className, std::vector<Method> methods)
    : m_prefix("/datasnap/rest/" + className.toStdString() + "/") {
    m_methods.reserve(methods.size());
    for (Method& method : methods) {
        std::string name = method.name.toStdString();
        if (find(m_prefix + name) != nullptr) {
            throw std::invalid_argument("remote method registered twice: " + name);
        }
        m_methods.emplace_back(std::move(name), std::move(method));
    }
}

const Method* MethodTable::find(std::string_view path) const {
    if (!path.starts_with(m_prefix)) {
        return nullptr;
    }
    path.remove_prefix(m_prefix.size());
    for (const auto& [name, method] : m_methods) {
        if (name == path) {
            return &method;
        }
    }
    return nullptr;
}

Reply MethodTable::invoke(const Method& method, std::string_view body) const {
    wire::ParsedParams params = wire::readParameters(body, method.params);
    if (!params.error.empty()) {
        return {400, wire::errorBody(params.error)};
    }
    try {
        return {200, wire::resultBody(method.handler(params.values))};
    } catch (const Error& e) {
        return {500, wire::errorBody(e.message().toStdString())};
    } catch (const std::exception& e) {
        return {500, wire::errorBody(e.what())};
    } catch (...) {
        return {500, wire::errorBody("the remote method failed with an unknown error")};
    }
}

} // namespace qelm::rpc
