// Feeds arbitrary bytes to the time service's decision on a received datagram: byte 0 is the
// sender's address length, bytes 1-2 the datagram's length, then the sender's address, and
// the rest the control data as the system would have filled it. Each buffer is exactly as long
// as its length says, so the address sanitizer sees any read beyond one.
#include "timeproto/TIdTimeUDPServer.h"

#include <arpa/inet.h>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3)
        return 0;
    const std::size_t nameLength = data[0] % (sizeof(sockaddr_storage) + 1);
    const std::size_t length = (std::size_t{data[1]} << 8 | data[2]) * 2;
    data += 3;
    size -= 3;
    if (size < nameLength)
        return 0;
    const std::unique_ptr<std::uint8_t[]> name(new std::uint8_t[nameLength]);
    std::memcpy(name.get(), data, nameLength);
    const std::size_t controlLength = size - nameLength;
    const std::unique_ptr<std::uint8_t[]> control(new std::uint8_t[controlLength]);
    std::memcpy(control.get(), data + nameLength, controlLength);

    msghdr request{};
    request.msg_name = nameLength ? name.get() : nullptr;
    request.msg_namelen = static_cast<socklen_t>(nameLength);
    request.msg_control = controlLength ? control.get() : nullptr;
    request.msg_controllen = controlLength;
    AnswerControl answer;
    const bool answered = PrepareAnswer(request, length, answer);

    // Answered exactly when the datagram fits the buffer and its sender is an IPv4 or IPv6
    // address and port that no server sends from.
    sockaddr_storage sender{};
    std::memcpy(&sender, name.get(), nameLength);
    std::uint16_t port = 0;
    bool addressed = false;
    if (nameLength >= sizeof(sockaddr_in) && sender.ss_family == AF_INET) {
        addressed = true;
        port = ntohs(reinterpret_cast<const sockaddr_in&>(sender).sin_port);
    } else if (nameLength >= sizeof(sockaddr_in6) && sender.ss_family == AF_INET6) {
        addressed = true;
        port = ntohs(reinterpret_cast<const sockaddr_in6&>(sender).sin6_port);
    }
    const bool expected =
        length <= TIdCustomTimeUDPServer::kBufferSize && addressed && !IsServerOnlyPort(port);
    if (answered != expected)
        __builtin_trap();
    if (!answered || answer.length == 0)
        return 0;

    // The answer's control data: one packet-information message of the sender's family,
    // naming a unicast source address.
    const auto* c = reinterpret_cast<const cmsghdr*>(answer.bytes);
    if (answer.length > sizeof answer.bytes)
        __builtin_trap();
    if (sender.ss_family == AF_INET) {
        if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO ||
            c->cmsg_len != CMSG_LEN(sizeof(in_pktinfo)) ||
            answer.length != CMSG_SPACE(sizeof(in_pktinfo)))
            __builtin_trap();
    } else {
        if (c->cmsg_level != IPPROTO_IPV6 || c->cmsg_type != IPV6_PKTINFO ||
            c->cmsg_len != CMSG_LEN(sizeof(in6_pktinfo)) ||
            answer.length != CMSG_SPACE(sizeof(in6_pktinfo)))
            __builtin_trap();
        in6_pktinfo info;
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        if (IN6_IS_ADDR_MULTICAST(&info.ipi6_addr))
            __builtin_trap();
    }
    return 0;
}
