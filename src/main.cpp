#include <iostream>

int main() {
    std::cout << "Varnok" << std::endl;
    return 0;
}
