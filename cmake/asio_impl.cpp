// The compiled half of standalone Asio, built once for the whole project.
#include <asio/impl/src.hpp>
