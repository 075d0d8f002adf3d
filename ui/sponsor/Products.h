#pragma once
// The four parts of the program that the "Kestal" page presents.

struct Product
{
    const char* name;
    const char* subtitle;
    const char* description;
    const char* link;
    const char* picture;   // embedded PNG
    int pictureSize;
};

const Product& getProduct(int index);
